#pragma once
// Whether the chat tab still shows the chat while a photograph runs. A page may take its
// own tab elsewhere (a link, a script, a download served without Content-Disposition
// that the browser shows instead of saving); the reply waited for is gone with the
// chat, so the photograph ends at once instead of waiting out its time-outs.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cdp/events.h"

namespace cdp {
class Page;
struct FrameNavigation;
}  // namespace cdp

namespace morvane {

/// What a navigation of the chat tab's main frame means for the chat.
enum class ChatNavigation {
    STAYS,     ///< within the document, or no main-frame navigation
    LEAVES,    ///< a document that is not a page of the chat service
    TO_CHECK,  ///< a new page of the service's own origin: it is the chat only if it shows the composer
};

/// A new document that is not http(s) (about:blank, data:, an error page), of another
/// origin (scheme, host, port) than `chat_url`, or not a web page (an image shown in
/// the tab) leaves the chat.
ChatNavigation classify_chat_navigation(const cdp::FrameNavigation& navigation, std::string_view chat_url);

/// Whether `address` is an http(s) address of `chat_url`'s origin.
bool is_chat_service_address(std::string_view address, std::string_view chat_url);

/// Watches one tab for as long as it lives. A page of the service's own origin is
/// checked by whoever waits on the page (record_check); one that does not show the
/// chat composer within `check_grace` has left the chat.
class ChatPageWatch {
  public:
    using Clock = std::chrono::steady_clock;

    ChatPageWatch(std::shared_ptr<cdp::Page> page, std::string chat_url,
                  std::chrono::milliseconds check_grace);
    ~ChatPageWatch();
    ChatPageWatch(const ChatPageWatch&) = delete;
    ChatPageWatch& operator=(const ChatPageWatch&) = delete;

    /// Whether the tab has left the chat; once left, it stays so.
    bool has_left() const noexcept { return _left_for.has_value(); }
    /// The address (query and fragment dropped) the tab left the chat for; empty while on it.
    const std::string& left_for() const noexcept;
    /// The failure message of a photograph whose tab left the chat.
    std::string failure_message() const;

    /// Whether a new page of the service waits for its check.
    bool needs_check() const noexcept { return _pending_since.has_value() && !has_left(); }
    /// The check's answer: whether the chat composer is visible on the new page.
    void record_check(bool composer_visible);
    /// The last check, when the photograph failed meanwhile: without the composer the new
    /// page is not the chat, whatever is left of the grace.
    void conclude_check(bool composer_visible);

    /// Takes a main-frame navigation into account (the page's handler calls it).
    void on_navigation(const cdp::FrameNavigation& navigation);

  private:
    void _leave(const std::string& address);

    std::weak_ptr<cdp::Page> _page;
    std::string _chat_url;
    std::string _start_address;  ///< the tab's address when the watch began (a redirect may have moved it)
    std::chrono::milliseconds _check_grace;
    std::optional<cdp::HandlerId> _listener;
    std::optional<Clock::time_point> _pending_since;
    std::string _pending_address;
    std::optional<std::string> _left_for;
};

}  // namespace morvane
