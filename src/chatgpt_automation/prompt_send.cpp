// Sending: the attachment must still be there and the send button ready; the prompt
// failure report that every failure of this stage writes.

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "error_detector/error_artifacts.h"
#include "error_detector/error_codes.h"

namespace morvane {

namespace {}  // namespace

void ChatGptAutomation::send_prompt() {
    const AttachmentState attachment = _wait_for_attachment_state();
    // The stored record takes the attachment read too, so later failure reports see it.
    PromptDiagnostics fresh;
    auto& stored = _attachment_and_prompt.last_prompt_diagnostics;
    PromptDiagnostics& diagnostics = stored ? *stored : fresh;
    diagnostics.record_attachment(attachment);
    if (!attachment.retained())
        _raise_prompt_failure("ATTACHMENT_LOST_BEFORE_SEND", PROMPT_SUMMARY_ATTACHMENT_LOST, diagnostics,
                              _attachment_and_prompt.last_prompt_job_id,
                              _attachment_and_prompt.last_prompt_source_name);

    const SendButtonState send_button = _send_button_state();
    if (!send_button.found || !send_button.ready)
        throw AutomationFailure(classify_error("SEND_BUTTON_NOT_ENABLED", PROMPT_SUMMARY_SEND_NOT_ENABLED));

    _check_stop_required();
    // The button, never the Enter key: Enter may only break the line in some composers.
    send_button.button->click();
    _set_generation_workflow_step(GenerationWorkflowStep::PROMPT_SENT, "prompt_sent");
}

MessageSnapshot ChatGptAutomation::send_follow_up_prompt(const std::string& text) {
    struct WithoutAttachment {
        bool& flag;
        explicit WithoutAttachment(bool& f) : flag(f) { flag = true; }
        ~WithoutAttachment() { flag = false; }
        WithoutAttachment(const WithoutAttachment&) = delete;
        WithoutAttachment& operator=(const WithoutAttachment&) = delete;
    } const scope(_prompt_without_attachment);
    const std::optional<std::int64_t> job_id = _attachment_and_prompt.last_prompt_job_id;
    const std::string source_name = _attachment_and_prompt.last_prompt_source_name;
    enter_prompt(text, job_id, source_name);
    // Before the click: the reply it brings must be newer than the reference.
    MessageSnapshot before = capture_snapshot();
    const SendButtonState send_button = _send_button_state();
    if (!send_button.found || !send_button.ready)
        throw AutomationFailure(classify_error("SEND_BUTTON_NOT_ENABLED", PROMPT_SUMMARY_SEND_NOT_ENABLED));
    _check_stop_required();
    send_button.button->click();
    return before;
}

void ChatGptAutomation::_raise_prompt_failure(std::string_view code, std::string_view summary,
                                              const PromptDiagnostics& diagnostics,
                                              std::optional<std::int64_t> job_id,
                                              const std::string& source_name) {
    ErrorArtifactRequest request;
    request.selector_name = "MESSAGE_INPUT_SELECTORS";
    request.selector_candidates.assign(selectors::MESSAGE_INPUT_SELECTORS.begin(),
                                       selectors::MESSAGE_INPUT_SELECTORS.end());
    request.error_message = std::string(summary);
    request.job_id = job_id;
    request.source_name = source_name;
    request.current_stage = "PROMPT_INPUT";
    request.error_code = std::string(code);
    request.error_category = "STOP_REQUIRED";
    request.fields = diagnostics.report_fields();
    const auto folder = save_error_artifacts(_page.get(), _errors_root, request);
    throw AutomationFailure(classify_error(code, summary), folder);
}

}  // namespace morvane
