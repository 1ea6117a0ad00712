#include "cdp/connection.h"

#include "cdp/errors.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace cdp {

namespace detail {
HandlerId next_handler_id()
{
    static std::atomic<HandlerId> next{1};
    return next++;
}
}  // namespace detail

namespace {

int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

Connection::Connection(std::unique_ptr<Transport> transport)
    : _transport(std::move(transport)), _dispatcher(std::make_unique<QObject>())
{
    _transport->on_message = [this](std::u16string_view text) { handle_message(text); };
    _transport->on_closed = [this](const std::string& reason) { handle_closed(reason, true); };
}

Connection::~Connection()
{
    _transport->on_message = nullptr;
    _transport->on_closed = nullptr;
    _transport->close();
}

int Connection::send(const std::string& session_id, const std::string& method, const Json& params,
                     int timeout_ms)
{
    if (_closed)
        throw TargetClosedError(method + ": " + _close_reason);
    if (const auto gone = _gone_sessions.find(session_id); gone != _gone_sessions.end())
        throw TargetClosedError(method + ": " + gone->second);

    if (_command_observer)
        _command_observer(method, params);
    const int id = _next_id++;
    Json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session_id.empty())
        message["sessionId"] = session_id;
    PendingCall& call = _pending[id];
    call.method = method;
    call.session_id = session_id;
    call.timeout_ms = timeout_ms;
    call.deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    _transport->send(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    return id;
}

Json Connection::wait_reply(int id)
{
    const auto it = _pending.find(id);
    if (it == _pending.end())
        throw Error("reply already taken for command " + std::to_string(id));
    const Clock::time_point deadline = it->second.deadline;
    pump_until([this, id] { return _pending.at(id).done; }, deadline, false);

    PendingCall call = std::move(_pending.at(id));
    _pending.erase(id);
    if (!call.done)
        throw TimeoutError(call.method + ": Timeout " + std::to_string(call.timeout_ms) + "ms exceeded");
    if (call.error) {
        if (call.target_closed)
            throw TargetClosedError(call.method + ": " + *call.error);
        throw Error(call.method + ": " + *call.error);
    }
    return call.result ? std::move(*call.result) : Json::object();
}

std::vector<Json> Connection::wait_replies(const std::vector<int>& ids)
{
    std::vector<Json> results;
    std::exception_ptr first_failure;
    for (const int id : ids) {
        try {
            results.push_back(wait_reply(id));
        } catch (const Error&) {
            if (!first_failure)
                first_failure = std::current_exception();
            results.push_back(nullptr);
        }
    }
    if (first_failure)
        std::rethrow_exception(first_failure);
    return results;
}

Json Connection::call(const std::string& session_id, const std::string& method, const Json& params,
                      int timeout_ms)
{
    return wait_reply(send(session_id, method, params, timeout_ms));
}

HandlerId Connection::on(const std::string& session_id, const std::string& method, EventHandler handler)
{
    const HandlerId id = detail::next_handler_id();
    _handlers.push_back({id, session_id, method, std::move(handler)});
    return id;
}

void Connection::off(HandlerId id)
{
    std::erase_if(_handlers, [id](const EventRegistration& entry) { return entry.id == id; });
    _closed_handlers.remove(id);
}

HandlerId Connection::on_closed(std::function<void(const std::string&)> handler)
{
    return _closed_handlers.add(std::move(handler));
}

bool Connection::pump_until(const std::function<bool()>& done, Clock::time_point deadline,
                            bool stop_on_close)
{
    for (;;) {
        dispatch_events();
        if (done())
            return true;
        if (stop_on_close && _closed)
            return false;
        const int left = remaining_ms(deadline);
        if (left <= 0)
            return false;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(left);
        _waiters.push_back(&loop);
        loop.exec();
        std::erase(_waiters, &loop);
    }
}

void Connection::mark_session_gone(const std::string& session_id, const std::string& reason)
{
    if (session_id.empty())
        return;
    _gone_sessions.emplace(session_id, reason);
    fail_pending(session_id, reason, false);
}

bool Connection::is_session_gone(const std::string& session_id) const
{
    return _closed || _gone_sessions.contains(session_id);
}

void Connection::close()
{
    if (_closed)
        return;
    _transport->close();
    // A transport that closes asynchronously reports later; the connection is
    // unusable from now on either way.
    handle_closed("Connection closed", false);
}

void Connection::handle_message(std::u16string_view text)
{
    Json message = Json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        qWarning("cdp: ignoring a message that is not a JSON object");
        return;
    }
    if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
        const auto it = _pending.find(id->get<int>());
        if (it != _pending.end() && !it->second.done) {
            it->second.done = true;
            if (const auto error = message.find("error"); error != message.end())
                it->second.error = error->value("message", std::string("protocol error"));
            else
                it->second.result = std::move(message["result"]);
        }
        wake_waiters();
        return;
    }
    const std::string method = message.value("method", std::string());
    if (method.empty())
        return;
    std::string session_id = message.value("sessionId", std::string());
    Json params = message.contains("params") ? std::move(message["params"]) : Json::object();

    // Calls on a session that just went away would otherwise wait for their
    // whole time-out: fail them now, before the event reaches any handler.
    if (method == "Target.detachedFromTarget" && session_id.empty())
        mark_session_gone(params.value("sessionId", std::string()), "Target closed");
    else if (method == "Inspector.targetCrashed")
        mark_session_gone(session_id, "Target crashed");

    _events.push_back({std::move(session_id), method, std::move(params)});
    schedule_dispatch();
    wake_waiters();
}

void Connection::handle_closed(const std::string& reason, bool from_transport)
{
    if (_closed)
        return;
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

void Connection::fail_pending(const std::string& session_id, const std::string& reason, bool all)
{
    for (auto& [id, call] : _pending) {
        if (call.done || (!all && call.session_id != session_id))
            continue;
        call.done = true;
        call.error = reason;
        call.target_closed = true;
    }
    wake_waiters();
}

void Connection::schedule_dispatch()
{
    if (_dispatch_scheduled)
        return;
    _dispatch_scheduled = true;
    auto self = weak_from_this();
    QMetaObject::invokeMethod(
        _dispatcher.get(),
        [self] {
            if (const auto connection = self.lock()) {
                connection->_dispatch_scheduled = false;
                connection->dispatch_events();
            }
        },
        Qt::QueuedConnection);
}

void Connection::dispatch_events()
{
    // Re-entrant: a handler that sends a command pumps, and that pump goes on
    // with the next queued event; popping first keeps the arrival order.
    const auto keep_alive = shared_from_this();
    while (!_events.empty()) {
        const QueuedEvent event = std::move(_events.front());
        _events.pop_front();
        std::vector<EventRegistration> targets;
        for (const EventRegistration& entry : _handlers) {
            if (entry.method == event.method && entry.session_id == event.session_id)
                targets.push_back(entry);
        }
        for (const EventRegistration& entry : targets) {
            const bool still_registered = std::any_of(
                _handlers.begin(), _handlers.end(), [&](const EventRegistration& e) { return e.id == entry.id; });
            if (!still_registered)
                continue;
            try {
                entry.handler(event.params);
            } catch (const std::exception& failure) {
                // Event dispatch is a boundary: a failing handler must not fail
                // whichever unrelated call happened to be pumping.
                qWarning("cdp: handler of %s failed: %s", event.method.c_str(), failure.what());
            }
        }
    }
    if (_closed && !_close_announced) {
        _close_announced = true;
        _closed_handlers.fire(_close_reason);
    }
}

void Connection::wake_waiters()
{
    for (QEventLoop* loop : _waiters)
        loop->quit();
}

}  // namespace cdp
