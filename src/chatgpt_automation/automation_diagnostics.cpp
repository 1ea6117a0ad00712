// Diagnostic lines, the login-result line and the selector failure report.

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/log_stages.h"
#include "error_detector/error_artifacts.h"
#include "error_detector/error_codes.h"
#include "logger/console.h"
#include "logger/logger.h"

namespace morvane {

namespace {

using stages::DIAGNOSTIC_STAGE;
using stages::LOGIN_CHECK_STAGE;

// Writes diagnostic and login lines to the log, copies generation lines to the console and an
// optional callback, and turns a failed selector lookup into an exception. Generation lines go to
// the log first and then through print_and_forward, where a console failure or a std::exception
// from the callback becomes a debug entry with the text held here. _selector_failure is the
// exception to this tolerance: it saves the error artifacts and then throws, so control does not
// come back to its caller.
struct SwallowedFailureTexts {
    std::string_view console;
    std::string_view callback;
};

// Console and window copies of a diagnostic line are best effort: neither may stop the run.
void print_and_forward(const std::string& line, const EventCallback& event_callback,
                       const SwallowedFailureTexts& texts) {
    if (!logging::print_diagnostic(line)) logging::debug(texts.console, DIAGNOSTIC_STAGE);
    if (!event_callback) return;
    try {
        // Runs synchronously on the calling thread, so a slow callback delays the run. Exceptions
        // not derived from std::exception still pass through.
        event_callback("GENERATION_DIAGNOSTIC", line);
    } catch (const std::exception&) {
        logging::debug(texts.callback, DIAGNOSTIC_STAGE);
    }
}

// Keeps an error message from splitting one diagnostic entry into several lines. Each character is
// replaced separately, so "a\r\nb" becomes "a", two spaces and "b", with the length unchanged.
std::string single_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

void ChatGptAutomation::_emit_generation_diagnostic(const std::string& line,
                                                    const EventCallback& event_callback) {
    logging::info(line, DIAGNOSTIC_STAGE);
    print_and_forward(line, event_callback,
                      {"Generation console diagnostic failed", "Generation GUI diagnostic callback failed"});
}

// Only the message is flattened, so a stage name passed in should not contain line breaks itself.
void ChatGptAutomation::_emit_generation_error(std::string_view stage, const std::exception& failure,
                                               const EventCallback& event_callback) {
    const std::string line = "[GENERATION_ERROR] stage=" + std::string(stage) +
                             " exception_type=" + logging::failure_type_name(failure) +
                             " message=" + single_line(failure.what());
    logging::exception(line, failure, DIAGNOSTIC_STAGE);
    print_and_forward(line, event_callback,
                      {"Generation console error diagnostic failed", "Generation GUI error callback failed"});
}

// Hands the status back unchanged, so a caller can log and return in one expression.
LoginStatus ChatGptAutomation::_report(LoginStatus status) {
    logging::info(
        "Login check result=" + std::string(to_string(status)) + " current_url=" + _sanitized_page_url(),
        LOGIN_CHECK_STAGE);
    return status;
}

// Falls back to an empty string when the page is unusable or reading its address throws, so
// logging a login result does not fail for lack of an address.
std::string ChatGptAutomation::_sanitized_page_url() const {
    if (!_page_usable()) return {};
    try {
        return sanitize_url(_page->url());
    } catch (const std::exception&) {
        return {};
    }
}

void ChatGptAutomation::_selector_failure(std::string_view selector_name,
                                          selectors::SelectorCandidates candidates,
                                          const std::string& message) {
    ErrorArtifactRequest request;
    request.selector_name = std::string(selector_name);
    request.selector_candidates.assign(candidates.begin(), candidates.end());
    request.error_message = message;
    request.current_stage = std::string(selector_name);
    request.error_code = "SELECTORS_FAILED";
    request.error_category = "STOP_REQUIRED";
    // Must come before the throw, because the resulting folder travels inside the exception.
    const auto folder = save_error_artifacts(_page.get(), _errors_root, request);
    throw AutomationFailure(classify_error("SELECTORS_FAILED", message), folder);
}

}  // namespace morvane
