#pragma once
// An external browser process, started directly (no shell) with its output discarded.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdp/process_tree.h"

class QProcess;

namespace morvane {

/// A wait in seconds as whole milliseconds for Qt and the driver: rounded up, a
/// non-positive or not-a-number wait is 0, and the largest is about 23 days.
int to_milliseconds(double seconds);

/// Owns one started process and every process it starts in turn. Destroying it kills
/// whatever of them still runs, so a failed start can never leave a browser behind, not
/// even the child of a wrapper script. Use it on the thread that started it.
class BrowserProcess {
  public:
    /// Starts command[0] with the other elements as its arguments. Throws
    /// std::runtime_error with the system's error text when the process cannot start.
    static std::unique_ptr<BrowserProcess> start(const std::vector<std::string>& command);

    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    std::int64_t pid() const noexcept { return _pid; }

    /// Whether the process has ended; reaps it when it has.
    bool has_exited();
    /// The exit status once ended: the exit code, or minus the signal number when a
    /// signal ended it (POSIX).
    int exit_code() const;

    /// Asks the process and those it started to end (SIGTERM, or a close message on Windows).
    void terminate();
    /// Ends the process and those it started at once.
    void kill();
    /// Waits up to `seconds` for the process to end; true when it has.
    bool wait_for_exit(double seconds);

  private:
    explicit BrowserProcess(std::unique_ptr<QProcess> process);

    std::unique_ptr<QProcess> _process;
    cdp::ProcessTree _tree;
    std::int64_t _pid = 0;
};

}  // namespace morvane
