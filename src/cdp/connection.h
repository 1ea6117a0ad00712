#pragma once
// Message layer: command ids, the pending-call table (method name and deadline
// per call), routing of events by session id, and the pump that waits.

#include "cdp/events.h"
#include "cdp/json.h"
#include "cdp/transport.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QEventLoop;
class QObject;

namespace cdp {

using Clock = std::chrono::steady_clock;

/// One connection to a browser. Owned by one thread; every call blocks that
/// thread while pumping its event loop, and events are dispatched to their
/// handlers in arrival order from the pump (never from inside the socket's own
/// callbacks), so a handler may itself send commands.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    /// Handler of one protocol event: its `params`.
    using EventHandler = std::function<void(const Json& params)>;

    explicit Connection(std::unique_ptr<Transport> transport);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Sends `method` with `params` on `session_id` ("" is the browser itself) and
    /// waits for its reply; returns the reply's `result`. Throws `Error` with the
    /// browser's message, `TimeoutError` after `timeout_ms`, `TargetClosedError`
    /// when the session or connection is gone.
    Json call(const std::string& session_id, const std::string& method, const Json& params,
              int timeout_ms);

    /// Sends without waiting; the id is given to `wait_reply` later. Lets a caller
    /// pipeline commands that the browser runs in order.
    int send(const std::string& session_id, const std::string& method, const Json& params,
             int timeout_ms);
    /// Waits for the reply of a command sent with `send`; throws like `call`.
    Json wait_reply(int id);
    /// Waits for the replies of several commands sent with `send`, all of them
    /// even when one fails; then throws the first failure or returns the results.
    std::vector<Json> wait_replies(const std::vector<int>& ids);

    /// Registers a handler of `method` events of `session_id`.
    HandlerId on(const std::string& session_id, const std::string& method, EventHandler handler);
    /// Removes a handler registered with `on`.
    void off(HandlerId id);
    /// Registers a handler called once when the connection has closed.
    HandlerId on_closed(std::function<void(const std::string& reason)> handler);

    /// Pumps events until `done()` holds or the deadline passes; returns whether
    /// `done()` held. Returns early (false) when the connection closes and
    /// `stop_on_close` is set.
    bool pump_until(const std::function<bool()>& done, Clock::time_point deadline,
                    bool stop_on_close = true);

    /// Marks a session gone: its pending calls fail and later calls fail at once with `reason`.
    void mark_session_gone(const std::string& session_id, const std::string& reason);
    /// Whether `session_id` is known to be gone.
    bool is_session_gone(const std::string& session_id) const;

    /// Observer told of every command sent (method, params) before it leaves;
    /// lets the browser follow settings changed through raw sessions.
    void set_command_observer(std::function<void(const std::string& method, const Json& params)> observer)
    {
        _command_observer = std::move(observer);
    }

    /// Whether the connection is open.
    bool is_open() const { return !_closed; }
    /// Closes the connection; every pending call fails with `TargetClosedError`.
    void close();

private:
    struct PendingCall {
        std::string method;
        std::string session_id;
        Clock::time_point deadline;
        int timeout_ms = 0;
        bool done = false;
        std::optional<Json> result;
        std::optional<std::string> error;
        bool target_closed = false;
    };
    struct EventRegistration {
        HandlerId id;
        std::string session_id;
        std::string method;
        EventHandler handler;
    };
    struct QueuedEvent {
        std::string session_id;
        std::string method;
        Json params;
    };

    void handle_message(std::u16string_view text);
    void handle_closed(const std::string& reason, bool from_transport);
    void fail_pending(const std::string& session_id, const std::string& reason, bool all);
    void dispatch_events();
    void schedule_dispatch();
    void wake_waiters();

    std::unique_ptr<Transport> _transport;
    int _next_id = 1;
    std::map<int, PendingCall> _pending;
    std::vector<EventRegistration> _handlers;
    EventHandlers<const std::string&> _closed_handlers;
    std::deque<QueuedEvent> _events;
    std::map<std::string, std::string> _gone_sessions;
    std::vector<QEventLoop*> _waiters;
    std::unique_ptr<QObject> _dispatcher;
    bool _dispatch_scheduled = false;
    bool _closed = false;
    bool _close_announced = false;
    std::string _close_reason;
    std::function<void(const std::string&, const Json&)> _command_observer;
};

}  // namespace cdp
