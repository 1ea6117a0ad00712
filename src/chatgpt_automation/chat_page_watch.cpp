/*
 * Decides from a tab's navigations whether it still shows the chat. The page's listener calls
 * on_navigation, which ignores the event, marks the tab as gone, or opens a pending check. Waiting
 * code then polls needs_check and reports through record_check whether the composer is visible,
 * which settles the check or lets it run until the grace is used up. Leaving is final: later
 * navigations and checks change nothing.
 */
#include "chatgpt_automation/chat_page_watch.h"

#include <QString>
#include <QUrl>

#include "cdp/errors.h"
#include "cdp/page.h"
#include "error_detector/error_codes.h"
#include "logger/logger.h"

namespace morvane {
namespace {

const logging::LogContext WATCH_LOG{std::nullopt, std::nullopt, std::string("CHAT_PAGE_WATCH")};

bool is_web_scheme(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Filling in the scheme's default port makes an https address without a port equal to one with
// 443. One default serves both sides, because differing schemes have already failed the
// comparison.
bool same_origin(const QUrl& a, const QUrl& b) {
    const int default_port = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(default_port) == b.port(default_port);
}

// A document the browser shows as a web page; an empty type tells nothing against it.
bool is_web_page(std::string_view mime_type) {
    return mime_type.empty() || mime_type == "text/html" || mime_type == "application/xhtml+xml";
}

// A failed clean-up yields a placeholder, so the navigation is still recorded and no
// std::exception from it escapes into the page's event handler.
std::string cleaned(std::string_view address) {
    try {
        return sanitize_url(address);
    } catch (const std::exception&) {
        return "<unparsable address>";
    }
}

}  // namespace

// Frames inside the page and moves within the document are sorted out first, so an embedded frame
// from another origin never ends the chat.
ChatNavigation classify_chat_navigation(const cdp::FrameNavigation& navigation, std::string_view chat_url) {
    if (!navigation.is_main_frame || navigation.same_document) return ChatNavigation::STAYS;
    if (!is_chat_service_address(navigation.url, chat_url) || !is_web_page(navigation.mime_type))
        return ChatNavigation::LEAVES;
    return ChatNavigation::TO_CHECK;
}

// Only the target's scheme is tested; same_origin then demands the same scheme of the chat
// address.
bool is_chat_service_address(std::string_view address, std::string_view chat_url) {
    const QUrl target(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    const QUrl chat(QString::fromUtf8(chat_url.data(), static_cast<qsizetype>(chat_url.size())));
    return is_web_scheme(target) && same_origin(target, chat);
}

// Holds the page weakly, so the watch does not keep a tab alive. The handler captures this, which
// is why the destructor must remove it. With a null page no listener is registered.
ChatPageWatch::ChatPageWatch(std::shared_ptr<cdp::Page> page, std::string chat_url,
                             std::chrono::milliseconds check_grace)
    : _page(page), _chat_url(std::move(chat_url)), _check_grace(check_grace) {
    if (!page) return;
    try {
        _start_address = page->url();
        _listener = page->on_framenavigated(
            [this](const cdp::FrameNavigation& navigation) { on_navigation(navigation); });
    } catch (const cdp::Error&) {
        // A closed tab navigates nowhere; the photograph meets its closing on its own.
    }
}

ChatPageWatch::~ChatPageWatch() {
    const std::shared_ptr<cdp::Page> page = _page.lock();
    if (!page || !_listener) return;
    try {
        page->remove_listener(*_listener);
    } catch (const cdp::Error&) {
        // The tab went away with its listeners.
    }
}

const std::string& ChatPageWatch::left_for() const noexcept {
    static const std::string none;
    return _left_for ? *_left_for : none;
}

std::string ChatPageWatch::failure_message() const {
    return "The chat tab left the chat page for " + left_for();
}

void ChatPageWatch::on_navigation(const cdp::FrameNavigation& navigation) {
    if (has_left()) return;
    ChatNavigation meaning = classify_chat_navigation(navigation, _chat_url);
    // The start address may lead to another origin of the service (a redirect): that one counts too.
    if (meaning == ChatNavigation::LEAVES && is_chat_service_address(_start_address, _start_address))
        meaning = classify_chat_navigation(navigation, _start_address);
    switch (meaning) {
        case ChatNavigation::STAYS:
            return;
        case ChatNavigation::LEAVES:
            _leave(cleaned(navigation.url));
            return;
        case ChatNavigation::TO_CHECK:
            // A reload of the conversation shows the chat again; another page of the service does not.
            _pending_since = Clock::now();
            // Each new page replaces the pending address and restarts the grace.
            _pending_address = cleaned(navigation.url);
            logging::info("[CHAT_PAGE_WATCH] navigation=" + _pending_address + " decision=CHECK_FOR_CHAT",
                          WATCH_LOG);
            return;
    }
}

void ChatPageWatch::record_check(bool composer_visible) {
    if (!needs_check()) return;
    if (composer_visible) {
        logging::info("[CHAT_PAGE_WATCH] navigation=" + _pending_address + " decision=STILL_CHAT", WATCH_LOG);
        _pending_since.reset();
        return;
    }
    // No timer runs: the grace is compared only when a check arrives. With a grace of 5000 ms, a
    // missing composer at 4900 ms keeps the check open, and one at 5000 ms or later ends the chat.
    if (Clock::now() - *_pending_since >= _check_grace) _leave(_pending_address);
}

void ChatPageWatch::conclude_check(bool composer_visible) {
    if (!needs_check()) return;
    if (composer_visible) {
        record_check(true);
    } else {
        _leave(_pending_address);
    }
}

// Clearing the pending time leaves _pending_address intact, so the reference callers pass from it
// is still valid for the log line.
void ChatPageWatch::_leave(const std::string& address) {
    _left_for = address;
    _pending_since.reset();
    logging::warning("[CHAT_PAGE_WATCH] navigation=" + address + " decision=LEFT_CHAT", WATCH_LOG);
}

}  // namespace morvane
