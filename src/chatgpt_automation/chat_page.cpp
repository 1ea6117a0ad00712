// Opening the chat service, the login decision and the page's presence checks.

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/log_stages.h"
#include "logger/logger.h"
#include "selectors/selectors.h"

namespace morvane {

namespace {

using stages::OPEN_STAGE;
using stages::LOGIN_CHECK_STAGE;

// A null page counts as showing nothing, so the presence checks answer false instead of
// dereferencing it.
bool any_visible(const std::shared_ptr<cdp::Page>& page, std::string_view name,
                 selectors::SelectorCandidates candidates) {
    return page && selectors::find_first_visible_selector(*page, name, candidates).has_value();
}

}  // namespace

// Throws when there is no page, unlike the checks below. The navigation and the load-state wait
// each get the full navigation timeout, so together they may take longer than that setting.
LoginStatus ChatGptAutomation::open_chatgpt() {
    logging::info("Opening ChatGPT url=" + _chatgpt_url, OPEN_STAGE);
    cdp::Page& page = _require_page();
    page.goto_url(_chatgpt_url, "domcontentloaded", _settings.navigation_timeout_ms);
    page.wait_for_load_state("domcontentloaded", _settings.navigation_timeout_ms);
    logging::info("ChatGPT page loaded current_url=" + _sanitized_page_url(), OPEN_STAGE);
    return check_login();
}

// Stops at the first match. With a null page each check is false and the result is
// SELECTORS_FAILED.
LoginStatus ChatGptAutomation::check_login() {
    // A challenge wins even beside a composer: the user must solve it first.
    if (detect_captcha()) return _report(LoginStatus::CAPTCHA_REQUIRED);
    if (detect_security_screen()) return _report(LoginStatus::SECURITY_REQUIRED);
    // The composer is tried before the login link, so a page showing both counts as logged in.
    if (check_chat_input()) return _report(LoginStatus::LOGIN_OK);
    if (any_visible(_page, "LOGIN_REQUIRED_SELECTORS", selectors::LOGIN_REQUIRED_SELECTORS))
        return _report(LoginStatus::LOGIN_REQUIRED);
    logging::info("Chat input is not available during login check", LOGIN_CHECK_STAGE);
    return _report(LoginStatus::SELECTORS_FAILED);
}

bool ChatGptAutomation::detect_captcha() {
    return any_visible(_page, "CAPTCHA_SELECTORS", selectors::CAPTCHA_SELECTORS);
}

// Searches this object's own selector list, where the other checks use the shared tables.
bool ChatGptAutomation::detect_security_screen() {
    return _page &&
           selectors::find_first_visible_selector(*_page, "SECURITY_CHECK_SELECTORS",
                                                  std::span<const std::string>(_security_check_selectors))
               .has_value();
}

// Also feeds the watch: _check_chat_page passes this answer to record_check after a wait slice.
bool ChatGptAutomation::check_chat_input() {
    return any_visible(_page, "MESSAGE_INPUT_SELECTORS", selectors::MESSAGE_INPUT_SELECTORS);
}

}  // namespace morvane
