#pragma once
// Message layer: command ids, the pending-call table (method name and deadline
// per call), routing of events by session id, and the pump that waits.

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cdp/call_policy.h"
#include "cdp/events.h"
#include "cdp/json.h"
#include "cdp/transport.h"

class QEventLoop;
class QObject;

namespace cdp {

using Clock = std::chrono::steady_clock;

/// How often a waiting call asks its stop test.
inline constexpr int STOP_TEST_INTERVAL_MS = 50;

/// One connection to a browser, owned by the thread that created it: a call
/// from any other thread fails with `Error`. Every call blocks that thread
/// while pumping its event loop.
///
/// Events are dispatched in arrival order from the pump (never from inside the
/// socket's own callbacks). Handlers registered with `on` are the driver's own
/// bookkeeping and run at once; caller-facing handlers (`on_user`, and every
/// `on_…` of pages, contexts and the browser) are delivered only where no call
/// is waiting for its reply (`deliver_events`, the idle waits, the thread's own
/// event loop), so that a slow handler never stretches another call past its
/// deadline.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    /// Handler of one protocol event: its `params`.
    using EventHandler = std::function<void(const Json& params)>;
    /// Told of a reply of a command sent with `post`: its result, or the failure.
    using ReplyHandler = std::function<void(Json result, std::exception_ptr failure)>;

    explicit Connection(std::unique_ptr<Transport> transport);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Sends `method` with `params` on `session_id` ("" is the browser itself) and
    /// waits for its reply; returns the reply's `result`. Throws `Error` with the
    /// browser's message, `TimeoutError` after `timeout_ms`, `TargetClosedError`
    /// when the session or connection is gone, `StoppedError` when `stop` says so.
    Json call(const std::string& session_id, const std::string& method, const Json& params, int timeout_ms,
              const StopTest& stop = {});

    /// Sends without waiting; the id is given to `wait_reply` later. Lets a caller
    /// pipeline commands that the browser runs in order.
    int send(const std::string& session_id, const std::string& method, const Json& params, int timeout_ms);
    /// Sends without anyone waiting: `on_reply` (if any) is told of the reply, the
    /// failure or the time-out from the pump, and the call leaves the table then.
    void post(const std::string& session_id, const std::string& method, const Json& params, int timeout_ms,
              ReplyHandler on_reply = {});
    /// Waits for the reply of a command sent with `send`; throws like `call`.
    Json wait_reply(int id, const StopTest& stop = {});
    /// Waits for the replies of several commands sent with `send`, all of them
    /// even when one fails; then throws the first failure or returns the results.
    std::vector<Json> wait_replies(const std::vector<int>& ids, const StopTest& stop = {});

    /// Registers one of the driver's own handlers of `method` events of `session_id`;
    /// it runs as soon as the event is dispatched and must not wait for replies.
    HandlerId on(const std::string& session_id, const std::string& method, EventHandler handler);
    /// Registers a caller's handler of `method` events of `session_id`, delivered
    /// where no call is waiting (see the class comment).
    HandlerId on_user(const std::string& session_id, const std::string& method, EventHandler handler);
    /// Removes a handler registered with `on`, `on_user` or `on_closed`.
    void off(HandlerId id);
    /// Registers one of the driver's own handlers, called once when the connection has closed.
    HandlerId on_closed(std::function<void(const std::string& reason)> handler);
    /// Queues `task` (a caller-facing handler call) for delivery where no call is waiting.
    void post_user_task(std::function<void()> task);

    /// Pumps events until `done()` holds or the deadline passes; returns whether
    /// `done()` held. Returns early (false) when the connection closes and
    /// `stop_on_close` is set. Throws `StoppedError` when `stop` says so.
    bool pump_until(const std::function<bool()>& done, Clock::time_point deadline, bool stop_on_close = true,
                    const StopTest& stop = {});
    /// An idle wait: pumps until the deadline (or `done()`), delivering the
    /// callers' handlers when no call is waiting meanwhile.
    bool idle_until(const std::function<bool()>& done, Clock::time_point deadline, const StopTest& stop = {});
    /// Dispatches what has arrived and, when no call is waiting, delivers the
    /// callers' handlers queued so far.
    void deliver_events();

    /// Marks a session gone: its pending calls fail and later calls fail at once with `reason`.
    void mark_session_gone(const std::string& session_id, const std::string& reason);
    /// Whether `session_id` is known to be gone.
    bool is_session_gone(const std::string& session_id) const;
    /// A session object begins or ends using `session_id`: a gone session is
    /// remembered only while something may still call it.
    void retain_session(const std::string& session_id);
    void release_session(const std::string& session_id);

    /// Observer told of every command sent (method, params) before it leaves;
    /// lets the browser follow settings changed through raw sessions.
    void set_command_observer(std::function<void(const std::string& method, const Json& params)> observer) {
        _command_observer = std::move(observer);
    }

    /// Whether the connection is open.
    bool is_open() const { return !_closed; }
    /// Closes the connection; every pending call fails with `TargetClosedError`.
    void close();

    /// Throws `Error` when called from another thread than the owner's.
    void check_owner_thread(const std::string& operation) const;

    /// Sizes of the internal tables, for leak checks.
    struct TableSizes {
        std::size_t pending_calls = 0;
        std::size_t gone_sessions = 0;
        std::size_t handlers = 0;
    };
    TableSizes table_sizes() const;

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
        bool posted = false;
        ReplyHandler on_reply;
    };
    struct EventRegistration {
        HandlerId id;
        std::string session_id;
        std::string method;
        EventHandler handler;
        bool user = false;
    };
    struct QueuedEvent {
        std::string session_id;
        std::string method;
        Json params;
        std::function<void()> task;  // a reply of a posted call instead of an event
    };
    class WaitScope;

    int register_call(const std::string& session_id, const std::string& method, const Json& params,
                      int timeout_ms);
    Json take_reply(int id);
    void handle_message(std::u16string_view text);
    void handle_reply(int id, Json message);
    void handle_unreadable(std::u16string_view text, const std::string& why);
    void handle_closed(const std::string& reason, bool from_transport);
    void fail_pending(const std::string& session_id, const std::string& reason, bool all);
    void settle_posted();
    void dispatch_events();
    void deliver_user_tasks();
    void schedule_dispatch();
    void wake_waiters();
    void rethrow_deferred_failure();

    std::unique_ptr<Transport> _transport;
    std::thread::id _owner_thread;
    int _next_id = 1;
    std::map<int, PendingCall> _pending;
    std::vector<EventRegistration> _handlers;
    EventHandlers<const std::string&> _closed_handlers;
    std::deque<QueuedEvent> _events;
    std::deque<std::function<void()>> _user_tasks;
    std::map<std::string, std::string> _gone_sessions;
    std::map<std::string, int> _session_users;
    std::vector<QEventLoop*> _waiters;
    std::unique_ptr<QObject> _dispatcher;
    int _call_waits = 0;  // pumps waiting for a reply or a condition with a deadline
    bool _dispatch_scheduled = false;
    bool _closed = false;
    bool _close_announced = false;
    std::string _close_reason;
    std::exception_ptr _deferred_failure;  // thrown by a handler run from Qt's own event loop
    std::function<void(const std::string&, const Json&)> _command_observer;
};

}  // namespace cdp
