/*
 * Lets tests drive individual steps of the automation object without running a whole workflow.
 * Each call forwards its arguments unchanged to the underscore-named member of ChatGptAutomation,
 * so a test exercises the production code and not a copy. Steps that need an instance go through
 * the reference given to the constructor, while the static helpers work without any automation
 * object. No state is kept here besides that reference, so what one call changes is seen by the
 * next one.
 */
#pragma once
// Reaches the automation object's private services from tests.

#include "chatgpt_automation/chatgpt_automation.h"

namespace morvane {

class ChatGptAutomationTestAccess {
  public:
    explicit ChatGptAutomationTestAccess(ChatGptAutomation& automation) : _automation(automation) {}

    void wait_interruptibly(int ms, int slice_ms = 250) { _automation._wait_interruptibly(ms, slice_ms); }
    void wait_for(const std::function<bool()>& condition, int timeout_ms, const std::string& message) {
        _automation._wait_for(condition, timeout_ms, message);
    }
    void set_step(GenerationWorkflowStep target, std::string_view reason,
                  const EventCallback& callback = {}) {
        _automation._set_generation_workflow_step(target, reason, callback);
    }
    void rollback_step(GenerationWorkflowStep target, std::string_view reason,
                       const EventCallback& callback = {}) {
        _automation._rollback_generation_workflow_step(target, reason, callback);
    }
    LoginStatus report(LoginStatus status) { return _automation._report(status); }
    // The attribute promises the compiler that control does not come back, so the forwarded member
    // must always leave by throwing.
    [[noreturn]] void selector_failure(std::string_view name, selectors::SelectorCandidates candidates,
                                       const std::string& message) {
        _automation._selector_failure(name, candidates, message);
    }
    bool is_empty_new_chat(const MessageSnapshot& snapshot) {
        return _automation._is_empty_new_chat(snapshot);
    }
    AttachmentState read_attachment_state() { return _automation._read_attachment_state(); }
    AttachmentState wait_for_attachment_state() { return _automation._wait_for_attachment_state(); }
    SendButtonState send_button_state() { return _automation._send_button_state(); }
    // Returns a reference to the live member, so a test that holds it sees later changes; copy it
    // to compare before and after.
    const AttachmentPromptState& attachment_and_prompt() const { return _automation._attachment_and_prompt; }

    static void emit_diagnostic(const std::string& line, const EventCallback& callback = {}) {
        ChatGptAutomation::_emit_generation_diagnostic(line, callback);
    }
    static void emit_error(std::string_view stage, const std::exception& failure,
                           const EventCallback& callback = {}) {
        ChatGptAutomation::_emit_generation_error(stage, failure, callback);
    }
    static std::string normalize_image_src(std::string_view src) {
        return ChatGptAutomation::_normalize_image_src(src);
    }
    static bool confirms_new_chat(const std::vector<std::string>& conditions) {
        return ChatGptAutomation::_confirms_new_chat(conditions);
    }

  private:
    // Not owned: the automation object must outlive this accessor.
    ChatGptAutomation& _automation;
};

}  // namespace morvane
