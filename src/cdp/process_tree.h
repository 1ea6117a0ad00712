#pragma once
// A started process together with every process it starts in turn: a process group on
// POSIX, a job object on Windows. A browser executable may be a wrapper script whose
// child is the real browser; ending only the process we started would leave that running.

#include <QProcess>
#include <cstdint>

namespace cdp {

/// The processes of one start. Prepare the QProcess before its start, adopt it after;
/// the destructor kills whatever of the tree still runs.
class ProcessTree {
  public:
    ProcessTree() = default;
    ~ProcessTree();
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    /// Makes `process`, once started, the root of a tree of its own.
    static void prepare(QProcess& process);
    /// Takes the started `process` in as the tree's root.
    void adopt(const QProcess& process);

    /// Whether a process of the tree has not ended yet (one that only waits to be
    /// collected by its parent has ended).
    bool any_running() const;
    /// Asks every process of the tree to end (SIGTERM on POSIX; on Windows only the
    /// root is asked, by the caller's QProcess, as Windows has no such request for a tree).
    void terminate() const;
    /// Ends every process of the tree at once.
    void kill() const;
    /// Waits up to `ms` for every process of the tree to end; whether they have.
    bool wait_until_ended(int ms) const;
    /// Terminates, waits up to `grace_ms`, then kills and waits `grace_ms` again: the end of
    /// whatever the root left behind.
    void end(int grace_ms) const;

  private:
    std::int64_t _root = 0;  ///< POSIX: the process group's id, which is the root's process id
#ifdef _WIN32
    void* _job = nullptr;  ///< the job object's handle
#endif
};

}  // namespace cdp
