#pragma once
// Internals shared by the driver's objects; not part of the interface.

#include "cdp/browser.h"
#include "cdp/connection.h"
#include "cdp/context.h"
#include "cdp/dialog.h"
#include "cdp/download.h"
#include "cdp/events.h"
#include "cdp/input.h"
#include "cdp/page.h"
#include "cdp/session.h"

#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cdp {

class ChromiumProcess;

/// Milliseconds left until `deadline`, at least 1 so a protocol call still goes out.
int ms_until(Clock::time_point deadline);
/// The deadline `timeout_ms` from now.
Clock::time_point deadline_after(int timeout_ms);

struct Page::Impl {
    Impl(std::shared_ptr<Connection> connection, std::string session_id, std::string target_id,
         std::weak_ptr<BrowserContext> context);

    /// Subscribes to the session's events and enables its domains; runs a
    /// target that waits for the debugger.
    void initialize(const std::string& engine_source);
    /// Marks the page closed (once) and tells the "close" handlers.
    void mark_closed(const std::string& reason);
    /// Throws `TargetClosedError` when the page cannot be used.
    void ensure_open(const std::string& operation) const;
    /// Resolves `timeout_ms` (`DEFAULT` → the page's default).
    int timeout(int timeout_ms) const { return timeout_ms < 0 ? default_timeout : timeout_ms; }
    /// Sends a command on the page's session.
    Json call(const std::string& method, const Json& params, Clock::time_point deadline);
    /// Calls `declaration` in the driver's isolated world with `arguments`
    /// (JSON values), injecting the selector engine where it is missing; retries
    /// while a navigation replaces the world. Returns the result's value, or
    /// the remote object itself when not `by_value`.
    Json call_in_world(const std::string& declaration, const Json& arguments, Clock::time_point deadline,
                       bool by_value = true);
    /// Pumps for `ms` (bounded by `deadline`), returning early when the page closes.
    void pause(int ms, Clock::time_point deadline);
    /// A download that began in one of this page's frames.
    void report_download(const std::shared_ptr<Download>& download);
    /// Whether `frame_id` is one of this page's frames.
    bool owns_frame(const std::string& frame_id) const { return frame_ids.contains(frame_id); }
    /// Holds back `announce` until the tab's first navigation has committed,
    /// failed or turned into a download; calls it at once when none is pending.
    void announce_after_initial_navigation(std::function<void()> announce);

    std::weak_ptr<Page> self;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<CdpSession> session;
    std::string target_id;
    std::weak_ptr<BrowserContext> context;
    std::string engine_source;

    std::string main_frame_id;
    std::string url;
    std::set<std::string> frame_ids;
    std::string loader_id;
    std::set<std::string> lifecycle;
    std::map<std::string, int> world_contexts;  // frame id → isolated world context id
    int downloads_seen = 0;
    int same_document_navigations = 0;

    bool initialized = false;
    bool main_frame_committed = false;  // a main-frame navigation was seen
    std::function<void()> announce_pending;  // until the initial navigation ends
    bool closed = false;
    bool crashed = false;
    std::string closed_reason;
    int default_timeout = Page::DEFAULT_TIMEOUT_MS;

    Keyboard keyboard;
    Mouse mouse;

    EventHandlers<const std::shared_ptr<Dialog>&> dialog_handlers;
    EventHandlers<const std::shared_ptr<Download>&> download_handlers;
    EventHandlers<> load_handlers;
    EventHandlers<> domcontentloaded_handlers;
    EventHandlers<const FrameNavigation&> framenavigated_handlers;
    EventHandlers<> close_handlers;
    EventHandlers<> crash_handlers;
    std::vector<HandlerId> subscriptions;

private:
    void subscribe(const std::string& method, std::function<void(const Json&)> handler);
    void on_lifecycle(const Json& params);
    void on_frame_navigated(const Json& params);
    void end_initial_navigation();
    void on_dialog(const Json& params);
    void on_crashed();
};

struct BrowserContext::Impl {
    std::weak_ptr<BrowserContext> self;
    std::weak_ptr<Browser> browser;
    std::string id;
    bool is_default = false;
    bool closed = false;
    std::vector<std::shared_ptr<Page>> pages;
    EventHandlers<const std::shared_ptr<Page>&> page_handlers;
    EventHandlers<> close_handlers;

    /// Marks the context and its pages closed (once) and tells the handlers.
    void mark_closed(const std::string& reason);
};

struct Browser::Impl {
    ~Impl();

    std::weak_ptr<Browser> self;
    std::shared_ptr<Connection> connection;
    std::unique_ptr<CdpSession> session;
    std::string version;
    std::string engine_source;
    std::unique_ptr<ChromiumProcess> process;
    std::unique_ptr<QTemporaryDir> own_downloads;
    std::filesystem::path downloads_path;
    std::string download_behavior;
    std::vector<std::shared_ptr<BrowserContext>> contexts;  // default first
    std::map<std::string, std::shared_ptr<Page>> pages;      // by target id
    std::map<std::string, std::shared_ptr<Download>> downloads;  // by guid
    std::set<std::string> pending_targets;
    EventHandlers<> disconnected_handlers;
    bool disconnected = false;
    int close_timeout_ms = 5000;

    /// Subscribes to target and download events, attaches to the existing pages.
    void start(int timeout_ms);
    /// Routes downloads into `path` with the given behaviour ("allowAndName" or "allow").
    void set_downloads(const std::filesystem::path& path, const std::string& behavior);
    /// The context of `browser_context_id`, created when new.
    std::shared_ptr<BrowserContext> context_for(const std::string& browser_context_id);
    /// Opens a tab in `context` and waits until it is attached.
    std::shared_ptr<Page> new_page(BrowserContext& context);
    /// Handles the end of the connection: every context and page closes.
    void handle_disconnect(const std::string& reason);
    /// Closes the browser: `Browser.close`, then the process, then the connection.
    void close_browser();

private:
    void on_attached(const Json& params);
    void on_detached(const Json& params);
    void on_download_begin(const Json& params);
    void on_download_progress(const Json& params);
    void observe_command(const std::string& method, const Json& params);
};

/// Creates the context object of `browser`.
std::shared_ptr<BrowserContext> make_context(const std::shared_ptr<Browser>& browser, std::string id,
                                             bool is_default);

}  // namespace cdp
