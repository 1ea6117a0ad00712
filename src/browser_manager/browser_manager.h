#pragma once
// Owns the one browser of a worker thread: picks the browser to try, locks its profile,
// starts Chrome or Edge and attaches over loopback CDP (or lets the driver launch its own
// Chromium), hands out the chat tab, reports unexpected ends and shuts the browser down.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"

namespace cdp {
class Browser;
class BrowserContext;
class Page;
}  // namespace cdp

namespace morvane {

class BrowserProcess;
class ProfileLock;

/// The chat service's public start address.

inline constexpr const char* LAUNCH_MODE_EXTERNAL_CDP = "external_cdp";
inline constexpr const char* LAUNCH_MODE_PLAYWRIGHT_DIRECT = "playwright_direct";

/// Window size of the driver's own Chromium.
struct Viewport {
    int width = 1440;
    int height = 900;
};

/// The manager's named options; every one has a usable default.
struct BrowserManagerSettings {
    Viewport viewport;
    /// One of SUPPORTED_BROWSER_TYPES.
    std::string browser_type = "chrome";
    /// Explicit executable; empty means the installed browser is looked for. Disables fallback.
    std::string executable_path;
    bool allow_fallback = true;
    /// Extra switches for the driver's own Chromium only; checked at construction.
    std::vector<std::string> explicit_launch_args;
    std::string chatgpt_url = DEFAULT_CHATGPT_URL;
    double browser_start_timeout_seconds = 30;
    /// Each wait step when ending the browser process.
    double browser_shutdown_timeout_seconds = 5;
    /// Called once per unexpected end of the browser, and for a page crash: (code, message).
    std::function<void(const std::string& code, const std::string& message)> fatal_event_handler;
    /// Progress texts of an external start.
    std::function<void(const std::string& text)> status_event_handler;
};

/// One attempt of a start: a browser type and its executable, if any.
struct BrowserAttempt {
    std::string type;
    std::optional<std::filesystem::path> executable;
};

/// One browser for one thread. Not copyable; all calls belong on the thread that called
/// `start`, where the driver also delivers the browser's events.
class BrowserManager {
public:
    /// Throws BrowserManagerError BROWSER_NOT_FOUND for an unsupported type and
    /// BROWSER_LAUNCH_FAILED for a forbidden explicit launch argument.
    BrowserManager(const std::filesystem::path& profile_root, const std::filesystem::path& downloads_path,
                   BrowserManagerSettings settings = {});
    /// Ends a browser that is still running (as `close(false)` would, failures logged).
    ~BrowserManager();
    BrowserManager(const BrowserManager&) = delete;
    BrowserManager& operator=(const BrowserManager&) = delete;

    /// Starts or attaches the browser and returns the chat tab; on a running manager
    /// returns its current page. Throws BrowserManagerError; a failed start leaves no
    /// process, lock file, connection or driver behind.
    std::shared_ptr<cdp::Page> start();

    /// Ends the browser: graceful close, then terminate, then kill, each waiting up to
    /// `browser_shutdown_timeout_seconds`. Clean-up always runs; afterwards throws
    /// BROWSER_SHUTDOWN_TIMEOUT when the process would not end, THREAD_ERROR (closing
    /// nothing) when called from another thread than the owner.
    void close(bool user_requested = true);

    /// Whether the browser is usable. Notices an ended external process and reports it.
    /// Throws THREAD_ERROR when called from another thread than the owner (another
    /// thread asks the worker's published state instead).
    bool is_running();
    /// The current page, or the first open page of the browser; null when not running.
    /// Throws THREAD_ERROR when called from another thread than the owner.
    std::shared_ptr<cdp::Page> get_page();

    /// The chat tab, ready for the next photograph: tabs that a page opened are closed and
    /// the chat tab (the tab `start` handed out, or the one that replaced it) is the current
    /// page again. When the chat tab itself is gone, the first tab no page opened takes its
    /// place. Null when not running. Throws THREAD_ERROR from another thread than the owner.
    std::shared_ptr<cdp::Page> restore_chat_tab();
    /// Opens a new tab (on "about:blank") as the chat tab and closes the old one, which no
    /// longer answers. Null when not running. Throws the driver's failure when no tab opens.
    std::shared_ptr<cdp::Page> replace_chat_tab();

    /// The profile folder of the selected type, or of the requested type before a start.
    std::filesystem::path profile_dir() const;
    /// The candidates `start` tries, in order. Throws BROWSER_EXECUTABLE_INVALID.
    std::vector<BrowserAttempt> browser_attempts() const;

    const std::filesystem::path& profile_root() const noexcept { return _profile_root; }
    const std::filesystem::path& downloads_path() const noexcept { return _downloads_path; }
    const BrowserManagerSettings& settings() const noexcept { return _settings; }

    const std::optional<std::string>& selected_browser_type() const noexcept { return _selected_browser_type; }
    const std::optional<std::filesystem::path>& selected_executable_path() const noexcept {
        return _selected_executable_path;
    }
    const std::optional<std::string>& launch_mode() const noexcept { return _launch_mode; }
    std::optional<int> cdp_port() const noexcept { return _cdp_port; }
    std::optional<std::int64_t> process_id() const noexcept { return _process_id; }
    bool shutdown_requested() const noexcept { return _shutdown_requested; }
    bool user_close_requested() const noexcept { return _user_close_requested; }
    bool unexpected_exit() const noexcept { return _unexpected_exit; }
    bool legacy_profile_detected() const noexcept { return _legacy_profile_detected; }

private:
    std::filesystem::path _profile_dir_for(const std::string& type) const;
    bool _detect_legacy_profile() const;

    // Start (browser_manager_start.cpp).
    std::shared_ptr<cdp::Page> _run_attempts(const std::vector<BrowserAttempt>& attempts);
    std::shared_ptr<cdp::Page> _start_external(const BrowserAttempt& attempt, const std::filesystem::path& folder);
    std::shared_ptr<cdp::Page> _start_driver(const BrowserAttempt& attempt, const std::filesystem::path& folder);
    std::shared_ptr<cdp::Page> _find_or_open_chat_page();
    void _route_downloads(const std::shared_ptr<cdp::Page>& page);
    void _emit_status(const std::string& text) const;
    void _cleanup_attempt();
    void _cleanup_failed_start();

    // Events and shutdown (browser_manager_events.cpp).
    void _subscribe_disconnected();
    void _setup_context();
    void _attach_page_events(const std::shared_ptr<cdp::Page>& page);
    void _on_context_closed();
    void _on_disconnected();
    void _emit_fatal(const std::string& code, const std::string& message);
    void _mark_context_gone();
    void _forget_browser();
    /// Keeps a driver object alive until a safe moment: an event may drop the last
    /// reference to the very object that is dispatching it.
    template <typename T>
    void _retire(std::shared_ptr<T>&& object) {
        if (object) _retired.push_back(std::move(object));
    }
    void _check_owner_thread() const;
    void _disarm_events();
    std::optional<std::string> _wait_for_process_exit();
    void _release_lock();

    std::filesystem::path _profile_root;
    std::filesystem::path _downloads_path;
    BrowserManagerSettings _settings;

    std::optional<std::string> _selected_browser_type;
    std::optional<std::filesystem::path> _selected_executable_path;
    std::optional<std::string> _launch_mode;
    std::optional<int> _cdp_port;
    std::optional<std::int64_t> _process_id;
    bool _shutdown_requested = false;
    bool _user_close_requested = false;
    bool _unexpected_exit = false;
    bool _legacy_profile_detected = false;

    std::shared_ptr<cdp::Browser> _browser;
    std::shared_ptr<cdp::BrowserContext> _context;
    std::shared_ptr<cdp::Page> _page;
    /// The tab the photographs work in; the current page may be a pop-up meanwhile.
    std::weak_ptr<cdp::Page> _chat_page;
    std::unique_ptr<BrowserProcess> _process;
    std::unique_ptr<ProfileLock> _lock;
    std::optional<std::thread::id> _owner_thread;
    bool _closing = false;
    bool _context_closed = true;
    bool _exit_reported = false;
    std::set<std::string> _attached_pages;
    std::vector<std::shared_ptr<void>> _retired;
    /// Expires when the registered event handlers must fall silent.
    std::shared_ptr<int> _events_alive = std::make_shared<int>(0);
};

}  // namespace morvane
