#pragma once
// Records, enumerations and failure types shared by every concern of the chat automation.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "error_detector/error_codes.h"
#include "error_detector/error_report_fields.h"

namespace morvane {

/// How far one photograph's run has come. A run only moves forward, except for the
/// explicit rollbacks to GENERATED_IMAGE_FOUND when a held action control is lost.
enum class GenerationWorkflowStep : int {
    INITIAL = 0,
    IMAGE_UPLOADED = 10,
    PROMPT_SENT = 20,
    GENERATION_STARTED = 30,
    GENERATED_IMAGE_FOUND = 40,
    SHARE_ACTION_FOUND = 50,
    SHARE_ACTION_CONFIRMED = 60,
    SHARE_ACTION_CLICKED = 70,
    SHARE_MODAL_OPEN = 80,
    DOWNLOAD_ACTION_CLICKED = 90,
    DOWNLOAD_COMPLETED = 100,
};

/// The step's name ("SHARE_ACTION_FOUND").
std::string_view to_string(GenerationWorkflowStep step);

/// Result of the login decision. A value other than LOGIN_OK doubles as an error code.
enum class LoginStatus { LOGIN_OK, LOGIN_REQUIRED, CAPTCHA_REQUIRED, SECURITY_REQUIRED, SELECTORS_FAILED };

/// The status's text, equal to its name.
std::string_view to_string(LoginStatus status);

/// A flag as plain log lines write it: "True" or "False".
inline const char* log_flag(bool value) {
    return value ? "True" : "False";
}

/// Receives an upper-case event type and a message; always optional (may be empty).
using EventCallback = std::function<void(const std::string& event_type, const std::string& message)>;

/// A failure the user sees with an error code, optionally with its diagnostic folder.
class AutomationFailure : public std::runtime_error {
  public:
    explicit AutomationFailure(AutomationError error,
                               std::optional<std::filesystem::path> artifact_dir = std::nullopt);

    const AutomationError& error() const noexcept { return _error; }
    const std::string& code() const noexcept { return _error.code; }
    const std::optional<std::filesystem::path>& artifact_dir() const noexcept { return _artifact_dir; }

    /// Diagnostic report fields measured by the new-chat button path, when it failed.
    const std::optional<ReportFields>& metrics() const noexcept { return _metrics; }
    bool button_click_attempted() const noexcept { return _button_click_attempted; }

    /// The page's own words behind the failure (a usage-limit reply), empty when not read.
    const std::string& page_notice() const noexcept { return _page_notice; }

    AutomationFailure& with_metrics(ReportFields metrics);
    AutomationFailure& with_button_click_attempted(bool attempted);
    AutomationFailure& with_page_notice(std::string notice);

  private:
    AutomationError _error;
    std::optional<std::filesystem::path> _artifact_dir;
    std::optional<ReportFields> _metrics;
    bool _button_click_attempted = false;
    std::string _page_notice;
};

/// Failure of the image action's click ladder; turned into an AutomationFailure with the same code.
class ImageActionTriggerError : public std::runtime_error {
  public:
    ImageActionTriggerError(std::string code, const std::string& message);

    const std::string& code() const noexcept { return _code; }

  private:
    std::string _code;
};

/// Root of the interruption family: the user's stop request and the scan-budget escapes.
/// Deliberately not a std::exception, so that `catch (const std::exception&)` never
/// swallows an interruption; only thread and process boundaries catch the family.
class AutomationInterruption {
  public:
    explicit AutomationInterruption(std::string message) : _message(std::move(message)) {}
    virtual ~AutomationInterruption() = default;

    const std::string& message() const noexcept { return _message; }

  private:
    std::string _message;
};

/// The user asked to stop; the worker turns this into a stopped job.
class StopRequested : public AutomationInterruption {
  public:
    static constexpr std::string_view DEFAULT_MESSAGE = "Single-image test cancelled";

    explicit StopRequested(std::string message = std::string(DEFAULT_MESSAGE))
        : AutomationInterruption(std::move(message)) {}
};

}  // namespace morvane
