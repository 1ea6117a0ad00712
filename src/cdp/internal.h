#pragma once
// Internals shared by the driver's objects; not part of the interface.

#include <QTemporaryDir>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cdp/browser.h"
#include "cdp/connection.h"
#include "cdp/context.h"
#include "cdp/dialog.h"
#include "cdp/download.h"
#include "cdp/events.h"
#include "cdp/input.h"
#include "cdp/page.h"
#include "cdp/session.h"

namespace cdp {

class ChromiumProcess;

/// Milliseconds left until `deadline`, at least 1 so a protocol call still goes out.
int ms_until(Clock::time_point deadline);
/// The deadline `timeout_ms` from now.
Clock::time_point deadline_after(int timeout_ms);

struct Page::Impl {
    Impl(std::shared_ptr<Connection> connection, std::string session_id, std::string target_id,
         std::weak_ptr<BrowserContext> context);

    /// Subscribes to the session's events and sends the commands that enable its
    /// domains (and run a target that waits for the debugger) without waiting for
    /// them: `on_ready` is told from the pump once all replies are in, with the
    /// first failure if any.
    void initialize(std::shared_ptr<const std::string> engine_source,
                    std::function<void(std::exception_ptr failure)> on_ready);
    /// Marks the page closed (once) and tells the "close" handlers.
    void mark_closed(const std::string& reason);
    /// Throws `TargetClosedError` when the page cannot be used.
    void ensure_open(const std::string& operation) const;
    /// Resolves `timeout_ms` (`DEFAULT` → the page's default).
    int timeout(int timeout_ms) const { return policy->resolve(timeout_ms); }
    /// Sends a command on the page's session; bounded by `deadline` and the stop test.
    Json call(const std::string& method, const Json& params, Clock::time_point deadline);
    /// Pumps until `done()` or the deadline, asking the stop test; returns whether `done()` held.
    bool wait_until(const std::function<bool()>& done, Clock::time_point deadline);
    /// Whether a script whose world was replaced may run again: the driver's own
    /// reads may, a caller's function (or a write) may not.
    enum class Rerun { ALLOWED, FORBIDDEN };
    /// Calls `declaration` in the driver's isolated world with `arguments`
    /// (JSON values), injecting the selector engine where it is missing. When a
    /// navigation replaces the world before the call ran, it is tried again;
    /// when it happens while it ran, it is tried again only if `rerun` allows,
    /// else `ContextDestroyedError`. Returns the result's value, or the remote
    /// object itself when not `by_value`.
    Json call_in_world(const std::string& declaration, const Json& arguments, Clock::time_point deadline,
                       Rerun rerun, bool by_value = true);
    /// Pumps for `ms` (bounded by `deadline`), returning early when the page closes.
    void pause(int ms, Clock::time_point deadline);
    /// Queues a call of caller-facing handlers, delivered where no call waits.
    template <typename... Args, typename... Values>
    void notify(const EventHandlers<Args...>& handlers, Values&&... values) {
        connection->post_user_task(handlers.deferred_fire(std::forward<Values>(values)...));
    }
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
    std::string opener_id;  // the tab that opened this one, "" when none did
    std::weak_ptr<BrowserContext> context;
    std::shared_ptr<const std::string> engine_source;  // shared by every page of the browser
    std::shared_ptr<CallPolicy> policy = std::make_shared<CallPolicy>();

    std::string main_frame_id;
    std::string url;
    std::set<std::string> frame_ids;
    std::string loader_id;            // the document whose lifecycle is followed
    std::string committed_loader_id;  // the last main-frame document that committed
    std::set<std::string> lifecycle;
    std::map<std::string, int> world_contexts;  // frame id → isolated world context id
    int downloads_seen = 0;
    int same_document_navigations = 0;
    int main_frame_commits = 0;

    bool initialized = false;
    bool main_frame_committed = false;       // a main-frame navigation was seen
    std::function<void()> announce_pending;  // until the initial navigation ends
    bool closed = false;
    bool crashed = false;
    std::string closed_reason;

    Keyboard keyboard;
    Mouse mouse;

    EventHandlers<const std::shared_ptr<Dialog>&> dialog_handlers;
    EventHandlers<const std::shared_ptr<Download>&> download_handlers;
    EventHandlers<const std::shared_ptr<Download>&> download_observers;  // the driver's own, told at once
    EventHandlers<> load_handlers;
    EventHandlers<> domcontentloaded_handlers;
    EventHandlers<const FrameNavigation&> framenavigated_handlers;
    EventHandlers<> close_handlers;
    EventHandlers<> crash_handlers;
    std::map<std::string, EventHandlers<const std::string&>> binding_handlers;  // by binding name
    std::vector<HandlerId> subscriptions;

  private:
    void subscribe(const std::string& method, std::function<void(const Json&)> handler);
    void complete_initialization(const Json& frame_tree, const Json& ready_state);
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
    std::vector<std::shared_ptr<Page>> pages;  // open tabs only
    CallPolicy page_policy;                    // given to each new tab
    EventHandlers<const std::shared_ptr<Page>&> page_handlers;
    EventHandlers<> close_handlers;

    /// Marks the context and its pages closed (once) and tells the handlers.
    void mark_closed(const std::string& reason);
    /// Takes in a tab that is ready, with the context's time-out and stop test.
    void add_page(const std::shared_ptr<Page>& page);
    /// Lets go of a tab that closed.
    void remove_page(const Page::Impl& page);
};

struct Browser::Impl {
    ~Impl();

    std::weak_ptr<Browser> self;
    std::shared_ptr<Connection> connection;
    std::unique_ptr<CdpSession> session;
    std::string version;
    std::shared_ptr<const std::string> engine_source;
    std::unique_ptr<ChromiumProcess> process;
    std::unique_ptr<QTemporaryDir> own_downloads;
    std::filesystem::path downloads_path;
    std::string download_behavior;
    std::vector<std::shared_ptr<BrowserContext>> contexts;       // default first
    std::map<std::string, std::shared_ptr<Page>> pages;          // by target id
    std::map<std::string, std::shared_ptr<Download>> downloads;  // by guid
    std::set<std::string> pending_targets;
    std::set<std::string> default_context_ids;  // browserContextIds known to be the profile's own
    EventHandlers<> disconnected_handlers;
    std::vector<HandlerId> subscriptions;  // on the connection, which may outlive this browser
    bool disconnected = false;
    int close_timeout_ms = 5000;

    /// Subscribes to target and download events, attaches to the existing pages.
    void start(int timeout_ms);
    /// Routes downloads into `path` with the given behaviour ("allowAndName" or "allow").
    void set_downloads(const std::filesystem::path& path, const std::string& behavior);
    /// Calls `then` with the context of `browser_context_id` (created when new),
    /// asking the browser without waiting when the id is not known yet.
    void with_context(const std::string& browser_context_id,
                      std::function<void(const std::shared_ptr<BrowserContext>&)> then);
    /// Opens a tab in `context` and waits until it is attached.
    std::shared_ptr<Page> new_page(BrowserContext& context);
    /// Handles the end of the connection: every context and page closes.
    void handle_disconnect(const std::string& reason);
    /// Closes the browser: `Browser.close`, then the process, then the connection.
    void close_browser();

    /// Sizes of the tables that must shrink again when tabs, workers and downloads end.
    struct TableSizes {
        Connection::TableSizes connection;
        std::size_t pages = 0;
        std::size_t context_pages = 0;
        std::size_t downloads = 0;
        std::size_t pending_targets = 0;
    };
    TableSizes table_sizes() const;

  private:
    void on_attached(const Json& params);
    void attach_page(const std::string& session_id, const Json& info,
                     const std::shared_ptr<BrowserContext>& context);
    void forget_page(const std::string& target_id);
    void on_detached(const Json& params);
    void on_download_begin(const Json& params);
    void on_download_progress(const Json& params);
    void observe_command(const std::string& method, const Json& params);
};

/// A browser object over `connection`, not yet started (`Browser::Impl::start`).
std::shared_ptr<Browser> make_browser(std::shared_ptr<Connection> connection);

/// Creates the context object of `browser`.
std::shared_ptr<BrowserContext> make_context(const std::shared_ptr<Browser>& browser, std::string id,
                                             bool is_default);

}  // namespace cdp
