#pragma once
// How a later start on the same runtime root reaches the window that holds it: the window
// listens on a local socket (a named pipe on Windows) under a fresh name that only its
// instance lock tells, and a later start asks it there to come to the front.

#include <QLocalServer>
#include <QObject>
#include <chrono>

#include "app-support/startup.h"
#include "platform/lockable_file.h"

namespace morvane::startup {

/// The window's end of the call. Lives as long as the window.
class WindowCallListener : public QObject {
    Q_OBJECT

  public:
    explicit WindowCallListener(QObject* parent = nullptr);

    /// Listens under a new name, open to this user only, and records it in `instance_lock`
    /// (held by this instance). False when the system refuses to listen.
    bool listen(platform::LockableFile& instance_lock);

  signals:
    /// A later start asked for the window; it has been told it came to the front.
    void frontRequested();

  private:
    void _answer(QLocalSocket* caller);

    QLocalServer _server;
};

/// Asks the window of `holder` to come to the front, giving it the right to. True once it
/// answered within `timeout`; false for an instance without a window or one that does not answer.
bool ask_window_to_front(const RunningInstance& holder, std::chrono::milliseconds timeout);

}  // namespace morvane::startup
