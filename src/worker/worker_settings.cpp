#include "worker/worker_settings.h"

#include <cmath>
#include <limits>

namespace morvane {
namespace {

/// Seconds as whole milliseconds, the fraction dropped, within the range of int.
int milliseconds(double seconds) {
    // A positive setting below one millisecond becomes 0: 0.0005 s is 0.5 ms and truncates to 0,
    // while 1.5 s gives 1500.
    const double ms = std::trunc(seconds * 1000.0);
    // Written as a negated comparison so that NaN, which fails every ordering test, also ends
    // here; casting NaN or an out-of-range double to int would be undefined behaviour.
    if (!(ms > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    // With a 32-bit int, 3,000,000 seconds would be 3,000,000,000 ms and is held at 2,147,483,647.
    if (!(ms < std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(ms);
}

}  // namespace

BrowserManagerSettings manager_settings(const AppConfig& config) {
    BrowserManagerSettings settings;
    settings.browser_type = config.browser_type;
    settings.executable_path = config.browser_executable_path;
    settings.allow_fallback = config.allow_browser_fallback;
    settings.chatgpt_url = config.chatgpt_url;
    settings.browser_start_timeout_seconds = config.browser_start_timeout_seconds;
    // The names differ on the two sides: the graceful shutdown setting becomes the manager's
    // shutdown time-out.
    settings.browser_shutdown_timeout_seconds = config.browser_graceful_shutdown_seconds;
    return settings;
}

ChatGptAutomationOptions automation_options(
    const AppConfig& config, std::optional<std::chrono::steady_clock::time_point> workflow_started,
    std::function<bool()> should_stop) {
    ChatGptAutomationOptions options;
    options.navigation_timeout_ms = milliseconds(config.upload_timeout_seconds);
    options.response_timeout_ms = milliseconds(config.response_start_timeout_seconds);
    options.image_timeout_ms = milliseconds(config.max_generation_wait_seconds);
    options.new_chat_timeout_ms = milliseconds(config.new_chat_timeout_seconds);
    options.prompt_input_timeout_ms = milliseconds(config.prompt_input_timeout_seconds);
    options.prompt_confirmation_poll_ms = milliseconds(config.prompt_confirmation_poll_seconds);
    options.download_timeout_ms = milliseconds(config.download_timeout_seconds);
    options.download_event_grace_ms = milliseconds(config.download_event_grace_seconds);
    options.download_poll_interval_ms = milliseconds(config.download_poll_interval_seconds);
    options.download_stable_checks = config.download_stable_checks;
    options.configured_download_directory = config.output_dir;
    options.runtime_download_directory = config.runtime_download_directory;
    options.image_stable_check_interval_ms = milliseconds(config.image_stable_check_interval_seconds);
    options.image_stable_required_count = config.image_stable_required_count;
    options.generation_image_stable_checks = config.generation_image_stable_checks;
    options.generation_image_poll_interval_ms = milliseconds(config.generation_image_poll_interval_seconds);
    options.generation_action_button_stable_checks = config.generation_action_button_stable_checks;
    options.generation_completion_grace_ms = milliseconds(config.generation_completion_grace_seconds);
    options.generation_recheck_after_modal_failure = config.generation_recheck_after_modal_failure;
    options.generation_recheck_max_attempts = config.generation_recheck_max_attempts;
    options.retry_count = config.retry_count;
    options.dom_stable_ms = milliseconds(config.dom_stable_seconds);
    options.text_reply_settle_ms = milliseconds(config.text_reply_settle_seconds);
    options.workflow_started_monotonic = workflow_started;
    options.should_stop = std::move(should_stop);
    return options;
}

}  // namespace morvane
