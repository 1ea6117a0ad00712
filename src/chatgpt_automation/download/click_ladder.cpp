// Clicking a control of the download flow: checks, then a normal, a forced and a
// DOM click; the control's page state and the page's modal counts for reports.

#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/download/download_support.h"
#include "logger/logger.h"

namespace morvane {

namespace {

constexpr int VISIBLE_CHECK_TIMEOUT_MS = 100;
// Scrolling and hovering are courtesies: a control they cannot reach is judged by the checks.
constexpr int PRE_CLICK_TIMEOUT_MS = 1000;
// Calls that have no time-out of their own: long enough for a busy page, short
// enough that a wedged control fails the photograph instead of the whole run.
constexpr int CONTROL_CALL_TIMEOUT_MS = 3000;

}  // namespace

std::string ChatGptAutomation::_click_image_action_trigger(const cdp::Locator& trigger) {
    _emit_generation_diagnostic("[ENTER] function=_click_image_action_trigger");
    try {
        trigger.scroll_into_view_if_needed(PRE_CLICK_TIMEOUT_MS);
        trigger.hover(PRE_CLICK_TIMEOUT_MS);
    } catch (const cdp::Error&) {
        logging::debug("Trigger pre-click scroll or hover failed", download::DOWNLOADING_STAGE);
    }

    try {
        if (!trigger.is_visible(VISIBLE_CHECK_TIMEOUT_MS) || !trigger.bounding_box(CONTROL_CALL_TIMEOUT_MS))
            throw ImageActionTriggerError("IMAGE_ACTION_TRIGGER_NOT_VISIBLE",
                                          "Image action trigger is not visible");
        if (!trigger.is_enabled(CONTROL_CALL_TIMEOUT_MS) ||
            trigger.get_attribute("disabled", CONTROL_CALL_TIMEOUT_MS) ||
            download::aria_disabled_true(trigger.get_attribute("aria-disabled", CONTROL_CALL_TIMEOUT_MS)))
            throw ImageActionTriggerError("IMAGE_ACTION_TRIGGER_DISABLED",
                                          "Image action trigger is disabled");
    } catch (const cdp::Error&) {
        throw ImageActionTriggerError("IMAGE_ACTION_TRIGGER_STALE", "Image action trigger became stale");
    }

    try {
        trigger.click(CONTROL_CALL_TIMEOUT_MS);
        return "normal";
    } catch (const cdp::Error&) {
        logging::debug("Normal control click failed; trying force click", download::DOWNLOADING_STAGE);
    }
    try {
        trigger.click(CONTROL_CALL_TIMEOUT_MS, true);
        return "force";
    } catch (const cdp::Error&) {
        logging::debug("Forced control click failed; trying DOM click", download::DOWNLOADING_STAGE);
    }
    try {
        trigger.evaluate("(element) => { element.click(); return true; }", nullptr, CONTROL_CALL_TIMEOUT_MS);
        return "dom";
    } catch (const cdp::Error&) {
        throw ImageActionTriggerError("IMAGE_ACTION_TRIGGER_CLICK_FAILED",
                                      "Image action trigger could not be clicked");
    }
}

nlohmann::ordered_json ChatGptAutomation::_trigger_dom_state(const cdp::Locator& trigger) const {
    try {
        const cdp::Json state = trigger.evaluate(
            "(element) => ({ connected: element.isConnected, disabled: !!element.disabled,"
            " ariaDisabled: element.getAttribute('aria-disabled'), hidden: !!element.hidden })",
            nullptr, VISIBLE_CHECK_TIMEOUT_MS);
        return nlohmann::ordered_json{{"connected", state.value("connected", false)},
                                      {"disabled", state.value("disabled", false)},
                                      {"ariaDisabled", state.value("ariaDisabled", cdp::Json(nullptr))},
                                      {"hidden", state.value("hidden", false)}};
    } catch (const cdp::Error&) {
        return nlohmann::ordered_json{{"connected", false}};
    }
}

ModalCounts ChatGptAutomation::_modal_counts() {
    _emit_generation_diagnostic("[ENTER] function=_modal_counts");
    const auto count = [this](const char* selector) {
        try {
            return _require_page().locator(selector).count();
        } catch (const cdp::Error&) {
            return 0;
        }
    };
    return {count("[role='dialog']"), count("[aria-modal='true']")};
}

}  // namespace morvane
