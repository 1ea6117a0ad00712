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
    return "SELECTORS_FAILED";
}

AutomationFailure::AutomationFailure(AutomationError error, std::optional<std::filesystem::path> artifact_dir)
    : std::runtime_error(error.message), _error(std::move(error)), _artifact_dir(std::move(artifact_dir)) {}

AutomationFailure& AutomationFailure::with_metrics(ReportFields metrics) {
    _metrics = std::move(metrics);
    return *this;
}

AutomationFailure& AutomationFailure::with_button_click_attempted(bool attempted) {
    _button_click_attempted = attempted;
    return *this;
}

ImageActionTriggerError::ImageActionTriggerError(std::string code, const std::string& message)
    : std::runtime_error(message), _code(std::move(code)) {}

}  // namespace morvane
