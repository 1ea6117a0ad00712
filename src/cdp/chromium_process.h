#pragma once
// Our own Chromium process: command line, start, debugging port, end.

#include <QProcess>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cdp/browser.h"
#include "cdp/process_tree.h"

namespace cdp {

/// A Chromium started with a profile folder and a browser-chosen debugging
/// port. The destructor ends a process that still runs, and what it started.
class ChromiumProcess {
  public:
    ChromiumProcess() = default;
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    /// Starts the browser and waits for its `DevToolsActivePort`; returns the
    /// browser's WebSocket address. Throws `Error` or `TimeoutError`.
    std::string start(const std::filesystem::path& profile_dir, const LaunchOptions& options);

    /// Waits up to `grace_ms` for the process to end by itself, then terminates it,
    /// waits `grace_ms` again and kills it; then ends, the same way, any process it started
    /// that is still there (a wrapper script's browser, say).
    void stop(int grace_ms);

    /// The process id while it runs.
    std::optional<std::int64_t> process_id() const;
    /// Whether the process runs.
    bool is_running() const;
    /// The exit code once the process has ended.
    std::optional<int> exit_code() const;

    /// The command-line arguments for `profile_dir` and `options` (no executable).
    static QStringList arguments(const std::filesystem::path& profile_dir, const LaunchOptions& options);

  private:
    QProcess _process;
    std::optional<std::int64_t> _pid;
    ProcessTree _tree;
};

}  // namespace cdp
