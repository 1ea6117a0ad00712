/*
 * Gives login states and workflow steps their text, and builds the exceptions that carry a
 * failure's code to whoever catches it. A thrower such as _wait_for wraps a classified error in an
 * AutomationFailure; the chained setters can add report fields, the click flag or the page's own
 * words.
 */
#include "chatgpt_automation/automation_types.h"

namespace morvane {

std::string_view to_string(LoginStatus status) {
    switch (status) {
        case LoginStatus::LOGIN_OK:
            return "LOGIN_OK";
        case LoginStatus::LOGIN_REQUIRED:
            return "LOGIN_REQUIRED";
        case LoginStatus::CAPTCHA_REQUIRED:
            return "CAPTCHA_REQUIRED";
        case LoginStatus::SECURITY_REQUIRED:
            return "SECURITY_REQUIRED";
        case LoginStatus::SELECTORS_FAILED:
            return "SELECTORS_FAILED";
    }
    // Reached only by a value outside the enumerators; it reads as a failed check, never as
    // LOGIN_OK.
    return "SELECTORS_FAILED";
}

std::string_view to_string(GenerationWorkflowStep step) {
    switch (step) {
        case GenerationWorkflowStep::INITIAL:
            return "INITIAL";
        case GenerationWorkflowStep::IMAGE_UPLOADED:
            return "IMAGE_UPLOADED";
        case GenerationWorkflowStep::PROMPT_SENT:
            return "PROMPT_SENT";
        case GenerationWorkflowStep::GENERATION_STARTED:
            return "GENERATION_STARTED";
        case GenerationWorkflowStep::GENERATED_IMAGE_FOUND:
            return "GENERATED_IMAGE_FOUND";
        case GenerationWorkflowStep::SHARE_ACTION_FOUND:
            return "SHARE_ACTION_FOUND";
        case GenerationWorkflowStep::SHARE_ACTION_CONFIRMED:
            return "SHARE_ACTION_CONFIRMED";
        case GenerationWorkflowStep::SHARE_ACTION_CLICKED:
            return "SHARE_ACTION_CLICKED";
        case GenerationWorkflowStep::SHARE_MODAL_OPEN:
            return "SHARE_MODAL_OPEN";
        case GenerationWorkflowStep::DOWNLOAD_ACTION_CLICKED:
            return "DOWNLOAD_ACTION_CLICKED";
        case GenerationWorkflowStep::DOWNLOAD_COMPLETED:
            return "DOWNLOAD_COMPLETED";
    }
    // A number that is no enumerator, say 15, ends here as INITIAL; it is not rounded to a
    // neighbouring step.
    return "INITIAL";
}

// The base class is initialised first and copies error.message for what(); only then is error
// moved into _error.
AutomationFailure::AutomationFailure(AutomationError error, std::optional<std::filesystem::path> artifact_dir)
    : std::runtime_error(error.message), _error(std::move(error)), _artifact_dir(std::move(artifact_dir)) {}

// Replaces any earlier fields and returns the object for chaining; throwing the returned reference
// throws a copy.
AutomationFailure& AutomationFailure::with_metrics(ReportFields metrics) {
    _metrics = std::move(metrics);
    return *this;
}

AutomationFailure& AutomationFailure::with_button_click_attempted(bool attempted) {
    _button_click_attempted = attempted;
    return *this;
}

AutomationFailure& AutomationFailure::with_page_notice(std::string notice) {
    _page_notice = std::move(notice);
    return *this;
}

ImageActionTriggerError::ImageActionTriggerError(std::string code, const std::string& message)
    : std::runtime_error(message), _code(std::move(code)) {}

}  // namespace morvane
