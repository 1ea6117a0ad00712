// The chat tab between two photographs: tabs that pages opened are closed and the chat
// tab is the current page again, or a fresh tab takes the place of one that no longer answers.

#include "browser_manager/browser_log.h"
#include "browser_manager/browser_manager.h"
#include "cdp/context.h"
#include "cdp/page.h"

namespace morvane {
namespace {

/// Bound of each tab call here: a tab that hangs must not hold the next photograph up.
constexpr int TAB_CALL_TIMEOUT_MS = 5000;

std::string address_of(const cdp::Page& page) {
    try {
        return loggable_url(page.url());
    } catch (const std::exception&) {
        return "-";
    }
}

void log_tab(const std::string& message) {
    logging::info(message, in_stage("BROWSER_TAB"));
}

void close_tab(cdp::Page& page, const std::string& why) {
    log_tab("Closing tab url=" + address_of(page) + " reason=" + why);
    try {
        page.close(TAB_CALL_TIMEOUT_MS);
    } catch (const std::exception& failure) {
        logging::warning("Tab close failed error=" + failure_kind(failure), in_stage("BROWSER_TAB"));
    }
}

}  // namespace

std::shared_ptr<cdp::Page> BrowserManager::restore_chat_tab() {
    _check_owner_thread();
    if (!is_running()) return nullptr;
    std::shared_ptr<cdp::Page> chat = _chat_page.lock();
    if (!chat || chat->is_closed()) {
        // The chat tab itself was closed: the first tab that no page opened takes its place.
        chat = nullptr;
        for (const auto& page : _context->pages()) {
            if (!page->is_closed() && page->opener_id().empty()) {
                chat = page;
                break;
            }
        }
        if (!chat) chat = get_page();
        if (!chat) return nullptr;
    }
    for (const auto& page : _context->pages()) {
        if (page != chat && !page->is_closed() && !page->opener_id().empty())
            close_tab(*page, "opened_by_page");
    }
    if (_page != chat) {
        log_tab("Chat tab is the current page again url=" + address_of(*chat));
        _page = chat;
        try {
            chat->bring_to_front(TAB_CALL_TIMEOUT_MS);
        } catch (const std::exception& failure) {
            logging::debug("Chat tab could not be brought to the front error=" + failure_kind(failure),
                           in_stage("BROWSER_TAB"));
        }
    }
    _chat_page = chat;
    return chat;
}

std::shared_ptr<cdp::Page> BrowserManager::replace_chat_tab() {
    _check_owner_thread();
    if (!is_running()) return nullptr;
    const std::shared_ptr<cdp::Page> old = _chat_page.lock();
    // The new tab first: closing the last tab of a window would close the browser.
    const std::shared_ptr<cdp::Page> fresh = _context->new_page();
    if (_browser) _route_downloads(fresh);
    _attach_page_events(fresh);
    if (old && !old->is_closed()) close_tab(*old, "not_answering");
    _page = fresh;
    _chat_page = fresh;
    log_tab("Chat tab replaced by a new tab");
    return fresh;
}

}  // namespace morvane
