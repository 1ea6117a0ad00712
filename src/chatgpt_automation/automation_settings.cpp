/*
 * Turns the caller's options into the settings in force, raising values that are too small to a
 * floor and making the download folders absolute. Only lower limits are applied, so large values
 * pass unchanged. The result is a separate copy, and later changes to the options do not reach it.
 */
#include "chatgpt_automation/automation_settings.h"

#include <algorithm>

namespace morvane {

namespace {

// An unset folder stays unset. A relative one is resolved against the working directory at this
// moment, then tidied as text: "out/../photos" under /work becomes /work/photos. The folder need
// not exist, and symbolic links are not followed.
std::optional<std::filesystem::path> absolute_or_none(const std::optional<std::filesystem::path>& folder) {
    if (!folder) return std::nullopt;
    return std::filesystem::absolute(*folder).lexically_normal();
}

}  // namespace

AutomationSettings resolve_settings(const ChatGptAutomationOptions& options) {
    AutomationSettings s;
    // This and the next four time-outs are taken as given, so a zero or negative value reaches the
    // waits unchanged.
    s.navigation_timeout_ms = options.navigation_timeout_ms;
    s.response_timeout_ms = options.response_timeout_ms;
    s.image_timeout_ms = options.image_timeout_ms;
    s.new_chat_timeout_ms = options.new_chat_timeout_ms;
    s.prompt_input_timeout_ms = options.prompt_input_timeout_ms;
    s.prompt_confirmation_poll_ms = std::max(25, options.prompt_confirmation_poll_ms);
    // Zero is allowed and makes the settling wait return after its first read.
    s.attachment_confirmation_timeout_ms = std::max(0, options.attachment_confirmation_timeout_ms);
    // The floor keeps the settling wait from spinning: 0 or -5 becomes 25, while 250 stays. The
    // same value limits how old a remembered confirmation may be.
    s.attachment_confirmation_poll_ms = std::max(25, options.attachment_confirmation_poll_ms);
    s.download_timeout_ms = std::max(1000, options.download_timeout_ms);
    s.download_event_grace_ms = std::max(250, options.download_event_grace_ms);
    s.download_poll_interval_ms = std::max(10, options.download_poll_interval_ms);
    s.download_stable_checks = std::max(2, options.download_stable_checks);
    s.configured_download_directory = absolute_or_none(options.configured_download_directory);
    s.runtime_download_directory = absolute_or_none(options.runtime_download_directory);
    s.image_stable_check_interval_ms = std::max(100, options.image_stable_check_interval_ms);
    s.image_stable_required_count = std::max(2, options.image_stable_required_count);
    // An unset option falls back to image_stable_required_count: a fallback of 1 becomes 2 and one
    // of 4 stays 4. An explicit 0 counts as set, so it becomes 2 without looking at the fallback.
    s.generation_image_stable_checks =
        std::max(2, options.generation_image_stable_checks.value_or(options.image_stable_required_count));
    // Works the same way with a floor of 100: unset with a fallback of 1000 gives 1000, an
    // explicit 40 gives 100.
    s.generation_image_poll_interval_ms = std::max(
        100, options.generation_image_poll_interval_ms.value_or(options.image_stable_check_interval_ms));
    s.generation_action_button_stable_checks = std::max(2, options.generation_action_button_stable_checks);
    s.generation_completion_grace_ms = std::max(0, options.generation_completion_grace_ms);
    s.generation_recheck_after_modal_failure = options.generation_recheck_after_modal_failure;
    s.generation_recheck_max_attempts = std::max(0, options.generation_recheck_max_attempts);
    s.generation_action_pending_max_polls = std::max(1, options.generation_action_pending_max_polls);
    s.generation_action_timeout_max_count = std::max(1, options.generation_action_timeout_max_count);
    s.generation_action_pending_timeout_ms = std::max(1000, options.generation_action_pending_timeout_ms);
    s.retry_count = std::max(0, options.retry_count);
    s.dom_stable_ms = std::max(0, options.dom_stable_ms);
    s.text_reply_settle_ms = std::max(0, options.text_reply_settle_ms);
    s.workflow_started_monotonic = options.workflow_started_monotonic;
    // An empty function stays empty, so code calling it has to test it first.
    s.should_stop = options.should_stop;
    s.security_check_host = options.security_check_host;
    return s;
}

}  // namespace morvane
