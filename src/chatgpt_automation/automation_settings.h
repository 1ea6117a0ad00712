#pragma once
// Time-outs and thresholds of one automation run: the options a caller gives and
// the settings in force after the construction clamps.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "selectors/selector_tables.h"

namespace morvane {

/// Defaults of the unconfirmed-action limits (also the option defaults below).
inline constexpr int GENERATION_ACTION_PENDING_MAX_POLLS = 3;
inline constexpr int GENERATION_ACTION_TIMEOUT_MAX_COUNT = 3;
inline constexpr int GENERATION_ACTION_PENDING_TIMEOUT_MS = 90000;

/// Optional settings of a ChatGptAutomation, as the caller gives them (unclamped).
struct ChatGptAutomationOptions {
    int navigation_timeout_ms = 60000;
    int response_timeout_ms = 120000;
    int image_timeout_ms = 600000;
    int new_chat_timeout_ms = 15000;
    int prompt_input_timeout_ms = 15000;
    int prompt_confirmation_poll_ms = 250;
    int attachment_confirmation_timeout_ms = 5000;
    int attachment_confirmation_poll_ms = 250;
    int download_timeout_ms = 120000;
    int download_event_grace_ms = 5000;
    int download_poll_interval_ms = 250;
    int download_stable_checks = 3;
    std::optional<std::filesystem::path> configured_download_directory;
    std::optional<std::filesystem::path> runtime_download_directory;
    int image_stable_check_interval_ms = 1000;
    int image_stable_required_count = 2;
    std::optional<int> generation_image_stable_checks;
    std::optional<int> generation_image_poll_interval_ms;
    int generation_action_button_stable_checks = 2;
    int generation_completion_grace_ms = 0;
    bool generation_recheck_after_modal_failure = true;
    int generation_recheck_max_attempts = 1;
    int generation_action_pending_max_polls = GENERATION_ACTION_PENDING_MAX_POLLS;
    int generation_action_timeout_max_count = GENERATION_ACTION_TIMEOUT_MAX_COUNT;
    int generation_action_pending_timeout_ms = GENERATION_ACTION_PENDING_TIMEOUT_MS;
    int retry_count = 1;
    int dom_stable_ms = 2000;
    /// How long a finished reply without an image must keep its text before it ends the photograph.
    int text_reply_settle_ms = 10000;
    /// Start of the photograph's run, for elapsed-time reports.
    std::optional<std::chrono::steady_clock::time_point> workflow_started_monotonic;
    /// The stop-request test; empty means never stop. Called from the worker thread.
    std::function<bool()> should_stop;
    /// Host whose frame marks the browser security-challenge page.
    std::string security_check_host = std::string(selectors::DEFAULT_SECURITY_CHECK_HOST);
};

/// The settings in force: the options after the clamps, fallbacks resolved.
struct AutomationSettings {
    int navigation_timeout_ms = 0;
    int response_timeout_ms = 0;
    int image_timeout_ms = 0;
    int new_chat_timeout_ms = 0;
    int prompt_input_timeout_ms = 0;
    int prompt_confirmation_poll_ms = 0;
    int attachment_confirmation_timeout_ms = 0;
    int attachment_confirmation_poll_ms = 0;
    int download_timeout_ms = 0;
    int download_event_grace_ms = 0;
    int download_poll_interval_ms = 0;
    int download_stable_checks = 0;
    std::optional<std::filesystem::path> configured_download_directory;  ///< absolute
    std::optional<std::filesystem::path> runtime_download_directory;     ///< absolute
    int image_stable_check_interval_ms = 0;
    int image_stable_required_count = 0;
    int generation_image_stable_checks = 0;
    int generation_image_poll_interval_ms = 0;
    int generation_action_button_stable_checks = 0;
    int generation_completion_grace_ms = 0;
    bool generation_recheck_after_modal_failure = true;
    int generation_recheck_max_attempts = 0;
    int generation_action_pending_max_polls = 0;
    int generation_action_timeout_max_count = 0;
    int generation_action_pending_timeout_ms = 0;
    int retry_count = 0;
    int dom_stable_ms = 0;
    int text_reply_settle_ms = 0;
    std::optional<std::chrono::steady_clock::time_point> workflow_started_monotonic;
    std::function<bool()> should_stop;
    std::string security_check_host;
};

/// Applies the construction clamps. The two generation fallbacks take the given
/// (unclamped) fallback values and are clamped themselves.
AutomationSettings resolve_settings(const ChatGptAutomationOptions& options);

}  // namespace morvane
