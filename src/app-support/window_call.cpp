/*
 * Lets a later start bring the window of the running instance to the front over a local socket.
 * The listener opens a server under a random name and records that name in the instance lock; the
 * later start takes it from there as a RunningInstance, connects, sends the request and waits for
 * the answer. The listening side runs on Qt signals and needs an event loop, while the asking side
 * blocks in its waits.
 */
#include "app-support/window_call.h"

#include <QLocalSocket>
#include <QRandomGenerator>
#include <QTimer>

#include "logger/logger.h"
#include "platform/platform.h"
#include "platform/user_notice.h"

namespace morvane::startup {
namespace {

// The sizes of these two texts serve as message lengths, 6 and 9 bytes, so both ends must agree on
// them exactly.
constexpr QByteArrayView FRONT_REQUEST = "front\n";
constexpr QByteArrayView FRONT_ANSWER = "in front\n";
// A caller that says nothing within this is dropped.
constexpr std::chrono::milliseconds CALLER_PATIENCE{5000};

// Unguessable, so no other program can take the name before the window does.
std::string fresh_call_name() {
    // The halves are not padded with zeros, so the name has at most 32 hex digits after the
    // prefix, sometimes fewer.
    const quint64 high = QRandomGenerator::system()->generate64();
    const quint64 low = QRandomGenerator::system()->generate64();
    return "morvane-" + QString::number(high, 16).toStdString() + QString::number(low, 16).toStdString();
}

}  // namespace

WindowCallListener::WindowCallListener(QObject* parent) : QObject(parent) {
    // Has to be set before listen(), since the access rights are applied when the socket is
    // created.
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    // One signal may find several callers waiting, so the loop takes them until none is pending.
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* caller = _server.nextPendingConnection()) _answer(caller);
    });
}

bool WindowCallListener::listen(platform::LockableFile& instance_lock) {
    const std::string name = fresh_call_name();
    if (!_server.listen(QString::fromStdString(name))) {
        logging::warning("Later starts cannot reach the window: " + _server.errorString().toStdString(),
                         {.stage = "STARTUP"});
        return false;
    }
    // Recorded only after listening succeeded, so a start that reads the name finds a server
    // behind it.
    return instance_lock.write_all(instance_record({platform::current_process_id(), name}));
}

void WindowCallListener::_answer(QLocalSocket* caller) {
    connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
    // The socket is the timer's context, so a caller deleted earlier takes its timer along and
    // abort() cannot reach a dead object.
    QTimer::singleShot(CALLER_PATIENCE, caller, &QLocalSocket::abort);
    connect(caller, &QLocalSocket::readyRead, this, [this, caller] {
        // The request may arrive in pieces. With 4 of the 6 bytes here, nothing is read and they
        // stay buffered until the next signal.
        if (caller->bytesAvailable() < FRONT_REQUEST.size()) return;
        if (caller->read(FRONT_REQUEST.size()) != FRONT_REQUEST) {
            caller->abort();
            return;
        }
        logging::info("A later start on this runtime root asked for the window", {.stage = "STARTUP"});
        // Emitted before the answer is written, so directly connected slots have run by the time
        // the caller reads it.
        emit frontRequested();
        caller->write(FRONT_ANSWER.data(), FRONT_ANSWER.size());
        // Closes only after the pending answer is sent; abort() would discard it.
        caller->disconnectFromServer();
    });
}

bool ask_window_to_front(const RunningInstance& holder, std::chrono::milliseconds timeout) {
    if (holder.window_call.empty()) return false;
    // Windows lets only the program the user works in put a window in front; this start is it.
    platform::allow_window_to_front(holder.pid);
    QLocalSocket call;
    const int wait_ms = static_cast<int>(timeout.count());
    call.connectToServer(QString::fromStdString(holder.window_call));
    if (!call.waitForConnected(wait_ms)) return false;
    call.write(FRONT_REQUEST.data(), FRONT_REQUEST.size());
    if (!call.waitForBytesWritten(wait_ms)) return false;
    // Collects the answer piece by piece until 9 bytes are there or a wait fails. A partial answer
    // then fails the comparison and counts as no answer.
    QByteArray answer;
    while (answer.size() < FRONT_ANSWER.size() && call.waitForReadyRead(wait_ms)) answer += call.readAll();
    return answer.startsWith(FRONT_ANSWER);
}

}  // namespace morvane::startup
