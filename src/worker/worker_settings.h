#pragma once
// How the worker turns the configuration into the settings of the browser manager and
// of each automation object it builds.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "browser_manager/browser_manager.h"
#include "chatgpt_automation/automation_settings.h"
#include "config/app_config.h"

namespace morvane {

/// The manager's settings; the event handlers are the caller's.
BrowserManagerSettings manager_settings(const AppConfig& config);

/// The automation options: the configured time-outs in milliseconds (fractions of a
/// millisecond dropped), the photograph's start and the stop test.
ChatGptAutomationOptions automation_options(
    const AppConfig& config, std::optional<std::chrono::steady_clock::time_point> workflow_started,
    std::function<bool()> should_stop);

}  // namespace morvane
