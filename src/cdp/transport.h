#pragma once
// The text channel under a connection: the browser's WebSocket in the product,
// a scripted fake in the connection's unit tests.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cdp {

/// Strings in and out. Callbacks are invoked on the owner thread from its event loop.
class Transport {
  public:
    virtual ~Transport() = default;

    /// Sends one protocol message.
    virtual void send(const std::string& message) = 0;
    /// Closes the channel; `on_closed` follows (possibly at once).
    virtual void close() = 0;
    /// Whether the channel can still carry messages.
    virtual bool is_open() const = 0;

    /// Called with every text message received, decoded to UTF-16;
    /// the text is valid during the call only. Large replies (full-page
    /// screenshots) run to megabytes: the connection parses them in place.
    std::function<void(std::u16string_view message)> on_message;
    /// Called once when the channel has closed, whoever closed it.
    std::function<void(std::string reason)> on_closed;
};

/// Opens a WebSocket to `ws_url` (plain `ws://` only, as the DevTools endpoint
/// is), pumping events until it is open or `timeout_ms` passed. Throws `Error`
/// for another scheme, when the socket cannot be opened or the server refuses
/// the upgrade, `TimeoutError` on time-out.
std::unique_ptr<Transport> open_websocket_transport(const std::string& ws_url, int timeout_ms);

}  // namespace cdp
