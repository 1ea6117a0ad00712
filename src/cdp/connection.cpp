#include "cdp/connection.h"

#include <QDebug>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <sstream>

#include "cdp/errors.h"
#include "cdp/message_reader.h"
#include "cdp/message_text.h"

namespace cdp {

namespace detail {
HandlerId next_handler_id() {
    static std::atomic<HandlerId> next{1};
    return next++;
}
}  // namespace detail

namespace {

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

/// Runs a caller's handler; a failure of the ordinary kind is the handler's own
/// and must not fail whichever call happened to deliver it.
template <typename Function>
void run_handler(const std::string& what, Function&& handler) {
    try {
        handler();
    } catch (const std::exception& failure) {
        qWarning("cdp: handler of %s failed: %s", what.c_str(), failure.what());
    }
}

}  // namespace

/// Counts a pump that waits for a reply or a condition, during which the
/// callers' handlers are held back.
class Connection::WaitScope {
  public:
    explicit WaitScope(Connection& connection) : _connection(connection) { ++_connection._call_waits; }
    ~WaitScope() {
        // The callers' handlers held back meanwhile are due once no call waits,
        // from the thread's own event loop if no driver call delivers them first.
        if (--_connection._call_waits == 0 && !_connection._user_tasks.empty())
            _connection.schedule_dispatch();
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

  private:
    Connection& _connection;
};

Connection::Connection(std::unique_ptr<Transport> transport)
    : _transport(std::move(transport)),
      _owner_thread(std::this_thread::get_id()),
      _dispatcher(std::make_unique<QObject>()) {
    _transport->on_message = [this](std::u16string_view text) { handle_message(text); };
    _transport->on_closed = [this](const std::string& reason) { handle_closed(reason, true); };
}

Connection::~Connection() {
    _transport->on_message = nullptr;
    _transport->on_closed = nullptr;
    _transport->close();
}

void Connection::check_owner_thread(const std::string& operation) const {
    if (std::this_thread::get_id() == _owner_thread) return;
    std::ostringstream owner;
    owner << _owner_thread;
    throw Error(operation + ": called from a thread that does not own the browser connection (owner thread " +
                owner.str() + "); every driver object belongs to the thread that created its browser");
}

int Connection::register_call(const std::string& session_id, const std::string& method, const Json& params,
                              int timeout_ms) {
    check_owner_thread(method);
    if (_closed) throw TargetClosedError(method + ": " + _close_reason);
    if (const auto gone = _gone_sessions.find(session_id); gone != _gone_sessions.end())
        throw TargetClosedError(method + ": " + gone->second);
    settle_posted();

    if (_command_observer) _command_observer(method, params);
    const int id = _next_id++;
    Json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session_id.empty()) message["sessionId"] = session_id;
    PendingCall& call = _pending[id];
    call.method = method;
    call.session_id = session_id;
    call.timeout_ms = timeout_ms;
    call.deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
    _transport->send(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    return id;
}

int Connection::send(const std::string& session_id, const std::string& method, const Json& params,
                     int timeout_ms) {
    return register_call(session_id, method, params, timeout_ms);
}

void Connection::post(const std::string& session_id, const std::string& method, const Json& params,
                      int timeout_ms, ReplyHandler on_reply) {
    const int id = register_call(session_id, method, params, timeout_ms);
    PendingCall& call = _pending.at(id);
    call.posted = true;
    call.on_reply = std::move(on_reply);
}

Json Connection::wait_reply(int id, const StopTest& stop) {
    check_owner_thread("wait_reply");
    const auto it = _pending.find(id);
    if (it == _pending.end() || it->second.posted)
        throw Error("reply already taken for command " + std::to_string(id));
    const Clock::time_point deadline = it->second.deadline;
    const std::string method = it->second.method;
    const auto keep_alive = shared_from_this();
    // The entry leaves the table however the wait ends; a late reply is then ignored.
    struct Forget {
        Connection& connection;
        int id;
        ~Forget() { connection._pending.erase(id); }
    } forget{*this, id};
    try {
        pump_until([this, id] { return _pending.at(id).done; }, deadline, false, stop);
    } catch (const StoppedError&) {
        throw StoppedError(method + ": Stopped by the caller");
    }
    return take_reply(id);
}

Json Connection::take_reply(int id) {
    PendingCall call = std::move(_pending.at(id));
    _pending.erase(id);
    if (!call.done)
        throw TimeoutError(call.method + ": Timeout " + std::to_string(call.timeout_ms) + "ms exceeded");
    if (call.error) {
        if (call.target_closed) throw TargetClosedError(call.method + ": " + *call.error);
        throw Error(call.method + ": " + *call.error);
    }
    return call.result ? std::move(*call.result) : Json::object();
}

std::vector<Json> Connection::wait_replies(const std::vector<int>& ids, const StopTest& stop) {
    // However the waits end, none of the calls stays in the table.
    struct Forget {
        Connection& connection;
        const std::vector<int>& ids;
        ~Forget() {
            for (const int id : ids) connection._pending.erase(id);
        }
    } forget{*this, ids};
    std::vector<Json> results;
    std::exception_ptr first_failure;
    for (const int id : ids) {
        try {
            results.push_back(wait_reply(id, stop));
        } catch (const StoppedError&) {
            throw;
        } catch (const Error&) {
            if (!first_failure) first_failure = std::current_exception();
            results.push_back(nullptr);
        }
    }
    if (first_failure) std::rethrow_exception(first_failure);
    return results;
}

Json Connection::call(const std::string& session_id, const std::string& method, const Json& params,
                      int timeout_ms, const StopTest& stop) {
    return wait_reply(send(session_id, method, params, timeout_ms), stop);
}

HandlerId Connection::on(const std::string& session_id, const std::string& method, EventHandler handler) {
    check_owner_thread("on " + method);
    const HandlerId id = detail::next_handler_id();
    _handlers.push_back({id, session_id, method, std::move(handler), false});
    return id;
}

HandlerId Connection::on_user(const std::string& session_id, const std::string& method,
                              EventHandler handler) {
    check_owner_thread("on " + method);
    const HandlerId id = detail::next_handler_id();
    _handlers.push_back({id, session_id, method, std::move(handler), true});
    return id;
}

void Connection::off(HandlerId id) {
    std::erase_if(_handlers, [id](const EventRegistration& entry) { return entry.id == id; });
    _closed_handlers.remove(id);
}

HandlerId Connection::on_closed(std::function<void(const std::string&)> handler) {
    return _closed_handlers.add(std::move(handler));
}

void Connection::post_user_task(std::function<void()> task) {
    _user_tasks.push_back(std::move(task));
    schedule_dispatch();
}

bool Connection::pump_until(const std::function<bool()>& done, Clock::time_point deadline, bool stop_on_close,
                            const StopTest& stop) {
    check_owner_thread("wait");
    // A handler may drop the last owner of this connection while it pumps.
    const auto keep_alive = shared_from_this();
    const WaitScope scope(*this);
    for (;;) {
        rethrow_deferred_failure();
        dispatch_events();
        if (done()) return true;
        if (stop_on_close && _closed) return false;
        if (stop && stop()) throw StoppedError("Stopped by the caller");
        const int left = remaining_ms(deadline);
        if (left <= 0) return false;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Wake for the stop test and for the first posted call to expire.
        int slice = stop ? std::min(left, STOP_TEST_INTERVAL_MS) : left;
        for (const auto& [id, call] : _pending) {
            if (call.posted && !call.done) slice = std::min(slice, remaining_ms(call.deadline) + 1);
        }
        timer.start(slice);
        _waiters.push_back(&loop);
        loop.exec();
        std::erase(_waiters, &loop);
        settle_posted();
    }
}

bool Connection::idle_until(const std::function<bool()>& done, Clock::time_point deadline,
                            const StopTest& stop) {
    check_owner_thread("wait");
    const auto keep_alive = shared_from_this();
    // Inside a waiting call (a dialog handler's wait), callers' handlers stay queued.
    const bool may_deliver = _call_waits == 0;
    for (;;) {
        deliver_events();
        if (done()) return true;
        if (stop && stop()) throw StoppedError("Stopped by the caller");
        if (Clock::now() >= deadline) return false;
        const Clock::time_point slice =
            stop ? std::min(deadline, Clock::now() + std::chrono::milliseconds(STOP_TEST_INTERVAL_MS))
                 : deadline;
        // Returns as soon as the condition holds or a caller's handler is due; it
        // runs at the top of the loop.
        pump_until([this, &done, may_deliver] { return done() || (may_deliver && !_user_tasks.empty()); },
                   slice, false);
    }
}

void Connection::deliver_events() {
    check_owner_thread("deliver_events");
    const auto keep_alive = shared_from_this();
    rethrow_deferred_failure();
    dispatch_events();
    deliver_user_tasks();
}

void Connection::mark_session_gone(const std::string& session_id, const std::string& reason) {
    if (session_id.empty()) return;
    // Only a session something may still call is worth remembering.
    if (_session_users.contains(session_id)) _gone_sessions.emplace(session_id, reason);
    fail_pending(session_id, reason, false);
}

bool Connection::is_session_gone(const std::string& session_id) const {
    return _closed || _gone_sessions.contains(session_id);
}

void Connection::retain_session(const std::string& session_id) {
    if (!session_id.empty()) ++_session_users[session_id];
}

void Connection::release_session(const std::string& session_id) {
    const auto it = _session_users.find(session_id);
    if (it == _session_users.end() || --it->second > 0) return;
    _session_users.erase(it);
    _gone_sessions.erase(session_id);
}

void Connection::close() {
    if (_closed) return;
    _transport->close();
    // A transport that closes asynchronously reports later; the connection is
    // unusable from now on either way.
    handle_closed("Connection closed", false);
}

Connection::TableSizes Connection::table_sizes() const {
    return {_pending.size(), _gone_sessions.size(), _handlers.size()};
}

void Connection::handle_message(std::u16string_view text) {
    Json message;
    try {
        message = parse_message(text);
    } catch (const MessageSyntaxError& failure) {
        handle_unreadable(text, failure.what());
        return;
    }
    if (!message.is_object()) {
        qWarning("cdp: ignoring a message that is not a JSON object");
        return;
    }
    if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
        const int reply_id = id->get<int>();
        handle_reply(reply_id, std::move(message));
        return;
    }
    const std::string method = message.value("method", std::string());
    if (method.empty()) return;
    std::string session_id = message.value("sessionId", std::string());
    Json params = message.contains("params") ? std::move(message["params"]) : Json::object();

    // Calls on a session that just went away would otherwise wait for their
    // whole time-out: fail them now, before the event reaches any handler.
    if (method == "Target.detachedFromTarget" && session_id.empty())
        mark_session_gone(params.value("sessionId", std::string()), "Target closed");
    else if (method == "Inspector.targetCrashed")
        mark_session_gone(session_id, "Target crashed");

    _events.push_back({std::move(session_id), method, std::move(params), {}});
    schedule_dispatch();
    wake_waiters();
}

void Connection::handle_reply(int id, Json message) {
    const auto it = _pending.find(id);
    if (it == _pending.end() || it->second.done) return;
    PendingCall& call = it->second;
    call.done = true;
    if (const auto error = message.find("error"); error != message.end())
        call.error = error->is_object() ? error->value("message", std::string("protocol error"))
                                        : std::string("protocol error");
    else if (const auto result = message.find("result"); result != message.end())
        call.result = std::move(*result);
    settle_posted();
    wake_waiters();
}

void Connection::handle_unreadable(std::u16string_view text, const std::string& why) {
    // Fail the call the message answers at once rather than let it run into its time-out.
    const std::optional<int> id = recover_message_id(text);
    qWarning("cdp: a message could not be read (%s)%s", why.c_str(),
             id ? (" and fails command " + std::to_string(*id)).c_str() : "");
    if (!id) return;
    const auto it = _pending.find(*id);
    if (it == _pending.end() || it->second.done) return;
    it->second.done = true;
    it->second.error = "the browser's reply could not be read: " + why;
    settle_posted();
    wake_waiters();
}

void Connection::handle_closed(const std::string& reason, bool from_transport) {
    if (_closed) return;
    _closed = true;
    _close_reason = reason.empty() ? std::string("Connection closed") : reason;
    fail_pending({}, _close_reason, true);
    wake_waiters();
    // Handlers first see the remaining events, then the close (both from
    // dispatch_events); from inside the transport's callback they must wait
    // for the event loop or the next pump.
    if (from_transport)
        schedule_dispatch();
    else
        dispatch_events();
}

void Connection::fail_pending(const std::string& session_id, const std::string& reason, bool all) {
    for (auto& [id, call] : _pending) {
        if (call.done || (!all && call.session_id != session_id)) continue;
        call.done = true;
        call.error = reason;
        call.target_closed = true;
    }
    settle_posted();
    wake_waiters();
}

void Connection::settle_posted() {
    // Posted calls leave the table once answered, failed or past their deadline;
    // their handlers are told from the pump, in order with the events.
    const Clock::time_point now = Clock::now();
    for (auto it = _pending.begin(); it != _pending.end();) {
        PendingCall& call = it->second;
        if (!call.posted || (!call.done && now < call.deadline)) {
            ++it;
            continue;
        }
        if (call.on_reply) {
            std::exception_ptr failure;
            if (!call.done)
                failure = std::make_exception_ptr(TimeoutError(
                    call.method + ": Timeout " + std::to_string(call.timeout_ms) + "ms exceeded"));
            else if (call.error && call.target_closed)
                failure = std::make_exception_ptr(TargetClosedError(call.method + ": " + *call.error));
            else if (call.error)
                failure = std::make_exception_ptr(Error(call.method + ": " + *call.error));
            Json result = call.result ? std::move(*call.result) : Json::object();
            _events.push_back({{},
                               {},
                               {},
                               [handler = std::move(call.on_reply), result = std::move(result),
                                failure]() mutable { handler(std::move(result), failure); }});
            schedule_dispatch();
        }
        it = _pending.erase(it);
    }
}

void Connection::schedule_dispatch() {
    if (_dispatch_scheduled) return;
    _dispatch_scheduled = true;
    auto self = weak_from_this();
    QMetaObject::invokeMethod(
        _dispatcher.get(),
        [self] {
            const auto connection = self.lock();
            if (!connection) return;
            connection->_dispatch_scheduled = false;
            if (!connection->_waiters.empty()) {
                // A pump is under way: it dispatches once its loop returns.
                connection->wake_waiters();
                return;
            }
            // Qt's event loop is a boundary no exception may cross: a failure of a
            // handler run from it is kept for the next driver call on this thread.
            try {
                connection->dispatch_events();
                connection->deliver_user_tasks();
            } catch (...) {
                connection->_deferred_failure = std::current_exception();
            }
        },
        Qt::QueuedConnection);
}

void Connection::rethrow_deferred_failure() {
    if (const std::exception_ptr failure = std::exchange(_deferred_failure, nullptr))
        std::rethrow_exception(failure);
}

void Connection::dispatch_events() {
    // Re-entrant: an internal handler may post, and a pump nested in a caller's
    // handler goes on with the next queued event; popping first keeps the order.
    const auto keep_alive = shared_from_this();
    while (!_events.empty()) {
        QueuedEvent event = std::move(_events.front());
        _events.pop_front();
        if (event.task) {
            run_handler("a reply", event.task);
            continue;
        }
        std::vector<EventRegistration> targets;
        for (const EventRegistration& entry : _handlers) {
            if (entry.method == event.method && entry.session_id == event.session_id)
                targets.push_back(entry);
        }
        for (EventRegistration& entry : targets) {
            const auto registered = [this, id = entry.id] {
                return std::any_of(_handlers.begin(), _handlers.end(),
                                   [id](const EventRegistration& e) { return e.id == id; });
            };
            if (!registered()) continue;
            if (entry.user) {
                post_user_task([this, registered, handler = std::move(entry.handler), params = event.params,
                                method = event.method] {
                    if (registered()) handler(params);
                });
                continue;
            }
            run_handler(event.method, [&] { entry.handler(event.params); });
        }
    }
    if (_closed && !_close_announced) {
        _close_announced = true;
        _closed_handlers.fire(_close_reason);
    }
}

void Connection::deliver_user_tasks() {
    // Only where no call waits: a caller's handler that itself calls the browser
    // would otherwise hold that call past its deadline.
    if (_call_waits > 0) return;
    while (!_user_tasks.empty()) {
        const std::function<void()> task = std::move(_user_tasks.front());
        _user_tasks.pop_front();
        run_handler("an event", task);
    }
}

void Connection::wake_waiters() {
    for (QEventLoop* loop : _waiters) loop->quit();
}

}  // namespace cdp
