// The running browser: liveness, the current page, page/context/connection events turned
// into log lines and fatal events, and the orderly shutdown.

#include <string>

#include "browser_manager/browser_log.h"
#include "browser_manager/browser_manager.h"
#include "browser_manager/browser_manager_error.h"
#include "browser_manager/browser_process.h"
#include "browser_manager/profile_lock.h"
#include "cdp/browser.h"
#include "cdp/context.h"
#include "cdp/dialog.h"
#include "cdp/page.h"

namespace morvane {
namespace {

/// Wraps `handler` so that it does nothing once `alive` has expired.
template <typename... Args, typename Handler>
std::function<void(Args...)> guarded(const std::shared_ptr<int>& alive, Handler handler) {
    // The token is weak, so replacing `_events_alive` silences the handlers registered so far in
    // one step. They capture a raw `this`. As the last declared member, `_events_alive` is also
    // destroyed first, so the tokens have expired before the driver objects go.
    return [token = std::weak_ptr<int>(alive), handler = std::move(handler)](Args... args) {
        if (!token.expired()) handler(args...);
    };
}

std::string page_address(const cdp::Page& page) {
    try {
        return loggable_url(page.url());
    } catch (const std::exception&) {
        // A placeholder keeps the log line, and the event handler writing it, going when the
        // address cannot be read.
        return "-";
    }
}

void log_event(const std::string& message) { logging::info(message, in_stage("BROWSER_EVENT")); }

void dismiss_dialog(const std::shared_ptr<cdp::Dialog>& dialog) {
    logging::warning("Dismissing browser dialog type=" + dialog->type(), in_stage("BROWSER_EVENT"));
    // Runs inside event delivery, so a failed dismissal is logged and goes no further.
    try {
        dialog->dismiss();
    } catch (const std::exception& failure) {
        logging::error("Dialog dismissal failed error=" + failure_kind(failure), in_stage("BROWSER_EVENT"));
    }
}

}  // namespace

bool BrowserManager::is_running() {
    // The answer reads the driver's state, which belongs to the owner thread alone.
    _check_owner_thread();
    // An ended process is noticed here by asking, whether or not a disconnect or close event has
    // arrived. `_process` stays set, which makes the next `start` clean up first.
    if (_process && _process->has_exited()) {
        _mark_context_gone();
        if (!_shutdown_requested && !_closing && !_exit_reported) {
            // Both flags are set before the handler runs: a handler that calls `is_running` again
            // gets false and no second report.
            _unexpected_exit = true;
            _exit_reported = true;
            _emit_fatal("BROWSER_PROCESS_EXITED", "Browser process exited unexpectedly (exit_code=" +
                                                      std::to_string(_process->exit_code()) + ")");
        }
        return false;
    }
    // The driver's own Chromium has no `_process`, so there the answer rests on the context alone.
    return _context && !_context_closed && !_context->is_closed();
}

std::shared_ptr<cdp::Page> BrowserManager::get_page() {
    _check_owner_thread();
    // Also guards `_context` below, which is null once the browser is gone.
    if (!is_running()) return nullptr;
    if (_page && !_page->is_closed()) return _page;
    for (const auto& page : _context->pages()) {
        if (!page->is_closed()) {
            // Remembered, so that later calls return the same tab while it stays open.
            _page = page;
            return page;
        }
    }
    return nullptr;
}

void BrowserManager::_subscribe_disconnected() {
    _browser->on_disconnected(guarded<>(_events_alive, [this] { _on_disconnected(); }));
}

void BrowserManager::_setup_context() {
    // Every end of a browser leaves this flag true; unless it is cleared here, `is_running` would
    // deny the new context.
    _context_closed = false;
    _context->on_page(guarded<const std::shared_ptr<cdp::Page>&>(
        _events_alive, [this](const std::shared_ptr<cdp::Page>& page) { _attach_page_events(page); }));
    _context->on_close(guarded<>(_events_alive, [this] { _on_context_closed(); }));
}

void BrowserManager::_attach_page_events(const std::shared_ptr<cdp::Page>& page) {
    // The newest tab becomes the current page, even when its handlers are already registered. The
    // set of target ids below then stops a second registration, which would log each event twice.
    _page = page;
    // A tab opened by the manager itself is announced by the context's "page" event too.
    if (!_attached_pages.insert(page->target_id()).second) return;
    log_event("Browser page opened url=" + page_address(*page));

    // Handlers hold the page weakly: the page owns them.
    const std::weak_ptr<cdp::Page> weak = page;
    // Only compared, never dereferenced: the page may already be gone when its close event is
    // handled.
    const cdp::Page* const identity = page.get();
    const auto report = [weak](const std::string& event) {
        if (const auto current = weak.lock()) log_event("Browser page event=" + event + " current_url=" + page_address(*current));
    };
    page->on_dialog(guarded<const std::shared_ptr<cdp::Dialog>&>(_events_alive, dismiss_dialog));
    page->on_load(guarded<>(_events_alive, [report] { report("load"); }));
    page->on_domcontentloaded(guarded<>(_events_alive, [report] { report("domcontentloaded"); }));
    page->on_framenavigated(guarded<const cdp::FrameNavigation&>(_events_alive, [](const cdp::FrameNavigation& navigation) {
        // Navigations of embedded frames are not logged.
        if (navigation.is_main_frame)
            log_event("Browser page event=navigation current_url=" + loggable_url(navigation.url));
    }));
    page->on_close(guarded<>(_events_alive, [this, weak, identity] {
        const auto closed = weak.lock();
        log_event("Browser page closed url=" + (closed ? page_address(*closed) : std::string("-")));
        // A closed background tab leaves the current page alone. When the current one closes,
        // `get_page` later picks another open tab. The page is retired, not dropped, because it
        // may be the object delivering this event.
        if (_page.get() == identity) _retire(std::move(_page));
    }));
    page->on_crash(guarded<>(_events_alive, [this, weak] {
        const auto crashed = weak.lock();
        const std::string message = "Browser page crashed at " + (crashed ? page_address(*crashed) : std::string("-"));
        logging::critical("error_code=BROWSER_CRASH error=" + message, in_stage("BROWSER_EVENT"));
        // A crash sets neither `_unexpected_exit` nor `_exit_reported`, since the browser itself
        // may live on; its later end is still reported.
        _emit_fatal("BROWSER_CRASH", message);
    }));
}

void BrowserManager::_on_context_closed() {
    // Comes before the check for a requested shutdown, so that `is_running` turns false for an
    // expected end as well.
    _mark_context_gone();
    log_event("Browser context close event");
    if (_shutdown_requested || _closing) return;
    _unexpected_exit = true;
    // Compares the text, not the pointer; an unset mode counts as unequal. An external browser can
    // signal one end in three ways (process exit, disconnect, context close), so `_exit_reported`
    // lets only the first through.
    if (_launch_mode == LAUNCH_MODE_EXTERNAL_CDP) {
        // Process exit or disconnect may have told of this end already.
        if (_exit_reported) return;
        _exit_reported = true;
        _emit_fatal("BROWSER_PROCESS_EXITED", "External browser was closed outside the application");
    } else {
        _emit_fatal("BROWSER_CLOSED", "Browser was closed outside the application");
    }
}

void BrowserManager::_on_disconnected() {
    _mark_context_gone();
    log_event("CDP browser disconnected");
    if (_shutdown_requested || _closing || _exit_reported) return;
    _unexpected_exit = true;
    _exit_reported = true;
    _emit_fatal("BROWSER_PROCESS_EXITED", "External browser disconnected unexpectedly");
}

void BrowserManager::_emit_fatal(const std::string& code, const std::string& message) {
    if (!_settings.fatal_event_handler) return;
    // Called from events and from `is_running`; a throwing handler must not break either of them.
    try {
        _settings.fatal_event_handler(code, message);
    } catch (const std::exception& failure) {
        logging::exception("Fatal browser event handler failed", failure, in_stage("BROWSER_EVENT"));
    }
}

void BrowserManager::_mark_context_gone() {
    _context_closed = true;
    // The move leaves both members null, so a repeated call does nothing more. The objects stay in
    // `_retired` until the next `start` or the manager's end.
    _retire(std::move(_context));
    _retire(std::move(_page));
}

void BrowserManager::_forget_browser() {
    _mark_context_gone();
    _retire(std::move(_browser));
    _attached_pages.clear();
    _disarm_events();
}

// Drops the one strong reference, which expires the tokens handed out so far; the fresh object
// serves the handlers registered next.
void BrowserManager::_disarm_events() { _events_alive = std::make_shared<int>(0); }

void BrowserManager::_check_owner_thread() const {
    // Without an owner, before a start or after `close`, any thread may call.
    if (_owner_thread && *_owner_thread != std::this_thread::get_id())
        throw BrowserManagerError("THREAD_ERROR", "BrowserManager must be used from its owner thread");
}

void BrowserManager::_release_lock() {
    if (_lock) _lock->release();
    _lock.reset();
}

// Needs a `_process`. Returns nothing once it has ended, otherwise the message for the error. The
// timeout applies to each of the three waits, so the default of 5 seconds allows about 15 in
// total.
std::optional<std::string> BrowserManager::_wait_for_process_exit() {
    const double step = _settings.browser_shutdown_timeout_seconds;
    if (_process->wait_for_exit(step)) return std::nullopt;
    _process->terminate();
    if (_process->wait_for_exit(step)) return std::nullopt;
    _process->kill();
    if (_process->wait_for_exit(step)) return std::nullopt;
    return "Browser process " + std::to_string(_process->pid()) + " did not exit";
}

void BrowserManager::close(bool user_requested) {
    _check_owner_thread();
    // Set before the browser is touched, because closing it triggers the same events as an
    // unexpected end. `_closing` is cleared below, while `_shutdown_requested` stays true until
    // the next `start`.
    _shutdown_requested = true;
    _user_close_requested = user_requested;
    _closing = true;
    logging::info("Closing browser selected_type=" + _selected_browser_type.value_or("-") +
                      " launch_mode=" + _launch_mode.value_or("-") +
                      " process_id=" + (_process_id ? std::to_string(*_process_id) : std::string("-")),
                  in_stage("BROWSER_CLOSE"));

    // Held back until the clean-up is done; throwing at once would leave the lock and the owner in
    // place.
    std::optional<BrowserManagerError> shutdown_failure;
    try {
        if (_launch_mode == LAUNCH_MODE_EXTERNAL_CDP) {
            if (_browser) {
                try {
                    // A failure here does not end the shutdown: the process is still waited for
                    // and, if need be, killed.
                    _browser->close();
                } catch (const std::exception& failure) {
                    logging::error(std::string("CDP browser close failed error=") + failure.what(),
                                   in_stage("BROWSER_CLOSE"));
                }
            }
            if (_process) {
                if (auto failure = _wait_for_process_exit())
                    shutdown_failure.emplace("BROWSER_SHUTDOWN_TIMEOUT", *failure);
            }
        } else if (_context && !_context_closed) {
            // The close event may move `_context` away during this call; `_retired` then keeps the
            // object alive until it returns.
            _context->close();
        }
    } catch (const std::exception& failure) {
        logging::error(std::string("error_code=BROWSER_CLOSE_ERROR error=") + failure.what(), in_stage("BROWSER_CLOSE"));
    }

    _forget_browser();
    _release_lock();
    _process.reset();
    _process_id.reset();
    _cdp_port.reset();
    _launch_mode.reset();
    // With no owner left, another thread may start the manager again.
    _owner_thread.reset();
    _closing = false;
    logging::info("Browser closed", in_stage("BROWSER_CLOSE"));
    if (shutdown_failure) throw *shutdown_failure;
}

}  // namespace morvane
