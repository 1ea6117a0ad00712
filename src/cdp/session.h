#pragma once
// A raw protocol session: the browser itself or one attached page.

#include <functional>
#include <memory>
#include <string>

#include "cdp/events.h"
#include "cdp/json.h"

namespace cdp {

class Connection;

/// Sends raw protocol commands on one session and subscribes to its events,
/// for what the typed interface does not offer (for example
/// `Browser.setDownloadBehavior` on the browser's session).
class CdpSession {
  public:
    /// Default time-out of `send` in milliseconds.
    static constexpr int DEFAULT_TIMEOUT_MS = 30000;

    CdpSession(std::shared_ptr<Connection> connection, std::string session_id);
    ~CdpSession();
    CdpSession(const CdpSession&) = delete;
    CdpSession& operator=(const CdpSession&) = delete;

    /// Sends `method` with `params` and returns the reply's result.
    /// Throws `Error`, `TimeoutError` or `TargetClosedError`.
    Json send(const std::string& method, const Json& params = Json::object(),
              int timeout_ms = DEFAULT_TIMEOUT_MS) const;

    /// Calls `handler` with the params of every `method` event of this session,
    /// where no call is waiting for its reply (see `Connection`).
    HandlerId on(const std::string& method, std::function<void(const Json& params)> handler) const;
    /// Removes a handler registered with `on`.
    void remove_listener(HandlerId id) const;

    /// The protocol's session id ("" for the browser session).
    const std::string& id() const { return _session_id; }
    /// Whether the session can still be used.
    bool is_attached() const;
    /// The connection the session uses.
    const std::shared_ptr<Connection>& connection() const { return _connection; }

  private:
    std::shared_ptr<Connection> _connection;
    std::string _session_id;
};

}  // namespace cdp
