#pragma once
// Entry points of the driver: attach to a running browser, or launch our own
// Chromium with a persistent profile.
//
// Every object of the driver belongs to the thread that created it, which must
// run a Qt event loop owner (a QCoreApplication must exist). Calls are
// synchronous and pump that thread's events while they wait.

#include "cdp/events.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cdp {

class BrowserContext;
class CdpSession;

/// Width and height in CSS pixels.
struct Size {
    int width = 0;
    int height = 0;
};

/// How `launch_persistent_context` starts Chromium.
struct LaunchOptions {
    /// The browser executable; empty means the first of "chromium",
    /// "chromium-browser" found on `PATH`.
    std::filesystem::path executable;
    /// Run without a window.
    bool headless = false;
    /// Size of the window (and so the viewport).
    Size viewport{1280, 720};
    /// Further command-line arguments, passed as given.
    std::vector<std::string> args;
    /// Folder the browser writes downloads into; empty means a temporary folder
    /// of the driver, removed when the browser closes.
    std::filesystem::path downloads_path;
    /// Time for the browser to start and accept the connection.
    int timeout_ms = 30000;
    /// Time for a graceful close before the process is terminated, and again before it is killed.
    int close_timeout_ms = 5000;
    /// Keep the browser's standard output and error (otherwise discarded).
    bool forward_output = false;
};

/// A connection to a browser: attached to a running one, or to the Chromium
/// of a persistent launch (then it also owns that process).
class Browser : public std::enable_shared_from_this<Browser> {
public:
    struct Impl;
    explicit Browser(std::unique_ptr<Impl> impl);
    /// Disconnects; a launched browser is closed.
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    /// The contexts, the browser's default context first.
    std::vector<std::shared_ptr<BrowserContext>> contexts() const;
    /// Whether the connection is open.
    bool is_connected() const;
    /// The product and version ("Chrome/120.0.6099.109").
    const std::string& version() const;

    /// Asks the browser to close (`Browser.close`) and disconnects. A launched
    /// browser's process is then awaited, terminated and killed in turn.
    void close();
    /// Disconnects without closing the browser (a launched browser is still closed).
    void disconnect();

    /// "disconnected": the connection closed, whoever closed it.
    HandlerId on_disconnected(std::function<void()> handler);
    /// Removes a handler registered with `on_disconnected`.
    void remove_listener(HandlerId id);

    /// The browser-level protocol session (for `Browser.*`, `Target.*` commands).
    CdpSession& session();

    /// The process id of a launched browser; nothing when attached.
    std::optional<std::int64_t> process_id() const;
    /// Whether the launched browser's process still runs (false when attached).
    bool is_process_running() const;
    /// The launched browser's exit code once it has ended.
    std::optional<int> process_exit_code() const;

    /// The driver's internals of this browser.
    Impl& impl() { return *_impl; }

private:
    std::unique_ptr<Impl> _impl;
};

/// Attaches to a running browser at `endpoint_url` ("http://127.0.0.1:9222"): reads
/// `/json/version` and opens its WebSocket. Throws `Error` or `TimeoutError`.
std::shared_ptr<Browser> connect_over_cdp(const std::string& endpoint_url, int timeout_ms = 30000);

/// Starts Chromium with the profile in `profile_dir` and returns its default
/// context. The debugging port is chosen by the browser and read from the
/// profile's `DevToolsActivePort`. Closing the context (or dropping the last
/// reference to it and its browser) closes the browser. Throws `Error` when no
/// executable is found, the process fails to start, or it does not answer in time.
std::shared_ptr<BrowserContext> launch_persistent_context(const std::filesystem::path& profile_dir,
                                                          const LaunchOptions& options = {});

/// The first of "chromium", "chromium-browser" on `PATH`, or nothing.
std::optional<std::filesystem::path> find_chromium();

}  // namespace cdp
