// Construction, workflow state and steps, and the stop button.

#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/log_stages.h"
#include "logger/logger.h"
#include "selectors/selectors.h"

namespace morvane {

namespace {

using stages::GENERATION_STATE_STAGE;

// Builds the automation object, tracks how far one photograph's workflow has got, and presses the
// page's stop button. The step moves forward only through _set_generation_workflow_step and back
// only through _rollback_generation_workflow_step, while reset_generation_workflow_state returns
// it to the start together with the data gathered for a generation. The page helpers offer two
// ways to deal with a missing page: _require_page throws, _page_usable answers false.
constexpr int STOP_BUTTON_CLICK_TIMEOUT_MS = 1000;

// Steps are written as their enum numbers: a move from value 1 to value 2 gives "[STATE_ADVANCE]
// from=1 to=2 reason=...". Reordering the enum changes the meaning of these lines as well as the
// step comparisons.
std::string step_line(std::string_view tag, GenerationWorkflowStep from, GenerationWorkflowStep to,
                      std::string_view reason) {
    return "[" + std::string(tag) + "] from=" + std::to_string(static_cast<int>(from)) +
           " to=" + std::to_string(static_cast<int>(to)) + " reason=" + std::string(reason);
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// _settings must stay declared before _security_check_selectors, which reads the host from it.
ChatGptAutomation::ChatGptAutomation(std::shared_ptr<cdp::Page> page, std::string chatgpt_url,
                                     std::filesystem::path errors_root, ChatGptAutomationOptions options)
    : _page(std::move(page)),
      _chatgpt_url(std::move(chatgpt_url)),
      _errors_root(std::move(errors_root)),
      _settings(resolve_settings(options)),
      _security_check_selectors(selectors::security_check_selectors(_settings.security_check_host)) {
    reset_generation_workflow_state();
}

// Sets the step directly and so writes no rollback line. The page, the settings and the errors
// folder are kept for the next photograph.
void ChatGptAutomation::reset_generation_workflow_state() {
    _generation_workflow_step = GenerationWorkflowStep::INITIAL;
    _generation_diagnostics = nlohmann::ordered_json::object();
    _last_generation_result.reset();
    _generation_first_seen_monotonic.reset();
    _generation_action_stable_count = 0;
    _generation_previous_action_signature.reset();
    _preserved_generated_image_dom_identity.clear();
    _preserved_generated_image_candidate.reset();
    _preserved_generation_candidate.reset();

    _preserved_share_action = {};
    _generation_action_pending_states.clear();

    _download.clear();
}

void ChatGptAutomation::_set_generation_workflow_step(GenerationWorkflowStep target, std::string_view reason,
                                                      const EventCallback& event_callback) {
    const GenerationWorkflowStep current = _generation_workflow_step;
    // A repeated or late call is silently ignored: at step value 3, targets 2 and 3 do nothing and
    // 4 advances.
    if (target <= current) return;
    _generation_workflow_step = target;
    const std::string line = step_line("STATE_ADVANCE", current, target, reason);
    // _emit_generation_diagnostic also writes to the log, so the two branches are exclusive to
    // avoid logging the line twice.
    if (event_callback)
        _emit_generation_diagnostic(line, event_callback);
    else
        logging::info(line, GENERATION_STATE_STAGE);
}

void ChatGptAutomation::_rollback_generation_workflow_step(GenerationWorkflowStep target,
                                                           std::string_view reason,
                                                           const EventCallback& event_callback) {
    const GenerationWorkflowStep current = _generation_workflow_step;
    // The mirror of the advance test: a target equal to or above the current step changes nothing
    // and logs nothing.
    if (target >= current) return;
    _generation_workflow_step = target;
    const std::string line = step_line("STATE_ROLLBACK", current, target, reason);
    if (event_callback)
        _emit_generation_diagnostic(line, event_callback);
    else
        logging::info(line, GENERATION_STATE_STAGE);
}

// Makes a single click attempt without a retry. False means there was no page or no button to
// press; an exception from the click is passed on to the caller.
bool ChatGptAutomation::stop_generation_once() {
    if (!_page) return false;
    const auto stop_button =
        selectors::find_first_selector(*_page, "STOP_BUTTON_SELECTORS", selectors::STOP_BUTTON_SELECTORS);
    if (!stop_button) return false;
    stop_button->locator.click(STOP_BUTTON_CLICK_TIMEOUT_MS);
    return true;
}

// Tests only that a page object exists; use _page_usable where a closed page must be noticed too.
cdp::Page& ChatGptAutomation::_require_page() const {
    if (!_page) throw cdp::TargetClosedError("No browser page");
    return *_page;
}

bool ChatGptAutomation::_page_usable() const {
    return _page && !_page->is_closed();
}

}  // namespace morvane
