#pragma once
// The settings with which a test runs the program against the simulator: the driver's own
// Chromium, no fallback, and polls short enough for the simulator's quick replies.

#include <string>

#include "config/app_config.h"

namespace test_support {

inline void use_simulator(morvane::AppConfig& config, const std::string& chat_url) {
    config.chatgpt_url = chat_url;
    config.browser_type = "chromium";
    config.browser_executable_path.clear();
    config.allow_browser_fallback = false;
    config.browser_graceful_shutdown_seconds = 5;
    config.upload_timeout_seconds = 15;
    config.generation_image_poll_interval_seconds = 0.5;
    config.generation_completion_grace_seconds = 0.5;
    config.image_stable_check_interval_seconds = 0.25;
    config.download_timeout_seconds = 20;
    config.download_event_grace_seconds = 2;
    config.dom_stable_seconds = 0.25;
    config.max_generation_wait_seconds = 60;
}

}  // namespace test_support
