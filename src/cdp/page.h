#pragma once
// One browser tab.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cdp/call_policy.h"
#include "cdp/events.h"
#include "cdp/input.h"
#include "cdp/json.h"
#include "cdp/locator.h"

namespace cdp {

class BrowserContext;
class CdpSession;
class Connection;
class Dialog;
class Download;
class DownloadExpectation;

/// What "framenavigated" reports.
struct FrameNavigation {
    std::string url;
    std::string frame_id;
    bool is_main_frame = false;
    /// Within the same document (history API, fragment); the document stays.
    bool same_document = false;
    /// The new document's MIME type as the browser determined it; empty within a document.
    std::string mime_type;
};

/// A tab of the browser. All calls run on the owner thread and pump its events
/// while they wait. Once the tab is closed, crashed or the browser went away,
/// every call fails at once with `TargetClosedError`.
///
/// Every call is bounded by one deadline, its time-out (the page's default when
/// given `DEFAULT`), which also bounds the input events, retries and waits it
/// makes; and every wait asks the page's stop test (`set_stop_test`) at least
/// every `STOP_TEST_INTERVAL_MS`, ending with `StoppedError` when it says so.
/// Event handlers (`on_…`) run where no call is waiting for its reply: in
/// `wait_for_timeout`, from the thread's own event loop, and once a `close`
/// call has finished; dialog handlers run at once, since a dialog blocks the page.
class Page : public std::enable_shared_from_this<Page> {
  public:
    /// Default time-out of calls that take one, in milliseconds.
    static constexpr int DEFAULT_TIMEOUT_MS = 30000;
    /// Value meaning "the page's default time-out".
    static constexpr int DEFAULT = CallPolicy::DEFAULT_TIMEOUT;

    struct Impl;
    explicit Page(std::unique_ptr<Impl> impl);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    /// `goto` (a reserved word in C++): navigates to `url` and waits for `wait_until`: "load" (default),
    /// "domcontentloaded", "networkidle" or "commit". Throws `Error` with the
    /// network error (for example "net::ERR_CONNECTION_REFUSED"), `TimeoutError`.
    void goto_url(const std::string& url, const std::string& wait_until = "load", int timeout_ms = DEFAULT);
    /// Reloads the page and waits for `wait_until`.
    void reload(const std::string& wait_until = "load", int timeout_ms = DEFAULT);
    /// Returns once the current document has reached `state` ("domcontentloaded" or "load").
    void wait_for_load_state(const std::string& state = "load", int timeout_ms = DEFAULT);
    /// Pumps events for `ms` milliseconds; event handlers run meanwhile.
    void wait_for_timeout(int ms);
    /// Pumps events like `wait_for_timeout(ms)`, returning early once `until()`
    /// holds (asked after every delivered event); returns whether it held.
    bool wait_for_timeout(int ms, const std::function<bool()>& until);

    /// The main frame's address.
    std::string url() const;
    /// The document's title.
    std::string title();
    /// Whether the tab is closed (or crashed, or its browser is gone).
    bool is_closed() const;
    /// Closes the tab; its "close" handlers have run when this returns.
    void close(int timeout_ms = DEFAULT);
    /// Activates the tab in its window.
    void bring_to_front(int timeout_ms = DEFAULT);

    /// Evaluates `source` in the page's own world: a function expression is
    /// called with `arg`, any other expression is evaluated. Returns the JSON
    /// value (promises awaited; `undefined` is null). Throws `Error` with the
    /// script's exception.
    Json evaluate(const std::string& source, const Json& arg = nullptr, int timeout_ms = DEFAULT);
    /// A lazy query for `selector` (see `Locator`).
    Locator locator(const std::string& selector);

    /// The page's keyboard.
    Keyboard& keyboard();
    /// The page's mouse.
    Mouse& mouse();

    /// A PNG of the viewport, or of the whole page when `full_page`.
    std::string screenshot(bool full_page = false, int timeout_ms = DEFAULT);
    /// The document as HTML, doctype included.
    std::string content(int timeout_ms = DEFAULT);

    /// Registers a wait for the next download, to be made before the action that
    /// starts it; `DownloadExpectation::value()` then yields it.
    DownloadExpectation expect_download(int timeout_ms = DEFAULT);

    /// The raw protocol session of this tab.
    CdpSession& session();
    /// The context the tab belongs to.
    std::shared_ptr<BrowserContext> context() const;
    /// The browser's target id of the tab.
    const std::string& target_id() const;
    /// The target id of the tab that opened this one (`window.open`, a link to a new
    /// tab), or "" for a tab that no page opened.
    const std::string& opener_id() const;

    /// Sets the time-out used where a call is given `DEFAULT`.
    void set_default_timeout(int timeout_ms);
    /// The time-out used where a call is given `DEFAULT`.
    int default_timeout() const;
    /// Sets the test every wait of this page asks (see the class comment); an
    /// empty test never stops.
    void set_stop_test(StopTest stop_test);

    /// "dialog": a JavaScript dialog opened; without handlers dialogs are dismissed.
    HandlerId on_dialog(std::function<void(const std::shared_ptr<Dialog>&)> handler);
    /// "download": a download started.
    HandlerId on_download(std::function<void(const std::shared_ptr<Download>&)> handler);
    /// "load": the main frame's load event fired.
    HandlerId on_load(std::function<void()> handler);
    /// "domcontentloaded": the main frame's DOMContentLoaded fired.
    HandlerId on_domcontentloaded(std::function<void()> handler);
    /// "framenavigated": a frame committed a navigation (also within the document).
    HandlerId on_framenavigated(std::function<void(const FrameNavigation&)> handler);
    /// "close": the tab closed (also when the browser went away).
    HandlerId on_close(std::function<void()> handler);
    /// "crash": the tab's renderer crashed.
    HandlerId on_crash(std::function<void()> handler);
    /// "binding": makes `name` a function of the driver's isolated world (where
    /// `Locator::evaluate` scripts run), in this document and in later ones; each
    /// call `name(text)` there runs `handler` with the text, delivered like the
    /// other events. The page's own scripts cannot see it. Throws `Error` when the
    /// browser refuses the name.
    HandlerId on_binding(const std::string& name, std::function<void(const std::string& payload)> handler,
                         int timeout_ms = DEFAULT);
    /// Removes a handler registered with any `on_…` of this page.
    void remove_listener(HandlerId id);

    /// The driver's internals of this page.
    Impl& impl() { return *_impl; }

  private:
    std::unique_ptr<Impl> _impl;
};

/// A pending wait for a download, created by `Page::expect_download`. Its
/// handler is removed when it is destroyed.
class DownloadExpectation {
  public:
    DownloadExpectation(std::shared_ptr<Page> page, int timeout_ms);
    ~DownloadExpectation();
    DownloadExpectation(DownloadExpectation&& other) noexcept;
    DownloadExpectation& operator=(DownloadExpectation&&) = delete;
    DownloadExpectation(const DownloadExpectation&) = delete;
    DownloadExpectation& operator=(const DownloadExpectation&) = delete;

    /// The first download since the registration; waits until the time-out
    /// counted from the registration. Throws `TimeoutError`, or `TargetClosedError`
    /// when the page closes first.
    std::shared_ptr<Download> value();

  private:
    struct State;
    std::shared_ptr<Page> _page;
    std::shared_ptr<State> _state;
    HandlerId _handler = 0;
    std::chrono::steady_clock::time_point _deadline;
    int _timeout_ms = 0;
};

}  // namespace cdp
