/*
 * Drives one browser tab over its protocol session. Events are folded into plain state held by
 * `Page::Impl` (current loader, lifecycle names reached, main frame, script worlds, counters,
 * closed and crashed flags), and the waiting methods of `Page` pump the connection until a test
 * over that state holds. Commands share a deadline computed once at the start of a public call, so
 * a chain of round trips cannot outlast its time-out. Scripts run either in the page's own world
 * through `evaluate`, or in a named separate world through `call_in_world`, which rebuilds that
 * world after navigations. User handlers hang on lists that the event code notifies, and a
 * download expectation listens on a list of its own.
 */
#include "cdp/page.h"

#include <QByteArray>

#include "cdp/errors.h"
#include "cdp/internal.h"

namespace cdp {

namespace {

// One name ties together the script registered for new documents, the filter on created contexts,
// `Page.createIsolatedWorld` and the bindings. If one of them used another name, its world would
// not be found by the others.
const char* const WORLD_NAME = "__cdp_utility_world__";

/// How a navigation that replaced the document (and so the world) met a call.
enum class WorldLoss {
    NONE,        // some other failure
    BEFORE_RUN,  // the world was gone already: the script never ran
    DURING_RUN,  // the world went away while the script ran
};

// The two kinds are told apart by searching the message text, wherever in it the phrase stands.
// The difference matters to `call_in_world`: a script that never ran may be sent again whatever
// the caller allows, one that was cut off may not.
WorldLoss world_loss(const Error& failure) {
    const std::string text = failure.what();
    const auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
    if (has("Cannot find context with specified id") || has("Cannot find default execution context"))
        return WorldLoss::BEFORE_RUN;
    if (has("Execution context was destroyed") || has("Inspected target navigated or closed"))
        return WorldLoss::DURING_RUN;
    return WorldLoss::NONE;
}

// Picks the most telling text at hand: the exception's description, else its thrown value, else
// the general text of the details. A thrown value is dumped as JSON, so a script that throws the
// string oops yields "oops" with its quotes.
std::string exception_text(const Json& details) {
    if (const auto exception = details.find("exception"); exception != details.end()) {
        if (exception->contains("description")) return exception->value("description", "");
        if (exception->contains("value")) return exception->at("value").dump();
    }
    return details.value("text", std::string("script failed"));
}

/// The lifecycle event name of a `wait_until` / load state.
std::string lifecycle_name(const std::string& state) {
    // The result is compared with the names stored in `lifecycle`, so the spelling and letter case
    // must match the browser's event names. "commit" has no such event: `goto_url` deals with it
    // before coming here.
    if (state == "load") return "load";
    if (state == "domcontentloaded") return "DOMContentLoaded";
    if (state == "networkidle") return "networkIdle";
    throw Error("page: unknown load state \"" + state + "\" (load, domcontentloaded, networkidle, commit)");
}

}  // namespace

// ---------------------------------------------------------------- Page::Impl

Page::Impl::Impl(std::shared_ptr<Connection> connection_, std::string session_id, std::string target_id_,
                 std::weak_ptr<BrowserContext> context_)
    : connection(std::move(connection_)),
      session(std::make_shared<CdpSession>(connection, std::move(session_id))),
      target_id(std::move(target_id_)),
      context(std::move(context_)),
      main_frame_id(target_id),
      keyboard(InputChannel(session, policy)),
      mouse(InputChannel(session, policy), keyboard) {
    // The target id stands for the main frame's id until a commit or the frame tree's reply gives
    // one, so the set of known frames starts with it.
    frame_ids.insert(main_frame_id);
}

// Keeps the id of every subscription, because the handlers capture a bare `this`: `mark_closed` or
// the destructor of `Page` must take them off the connection before the state they write to is
// gone.
void Page::Impl::subscribe(const std::string& method, std::function<void(const Json&)> handler) {
    subscriptions.push_back(connection->on(session->id(), method, std::move(handler)));
}

// Subscribes first and sends the set-up commands afterwards, so events set off by enabling a
// domain find their handlers in place. `on_ready` runs once, after the last reply, with a null
// pointer on success or the first failure; it does not run when the page has gone meanwhile.
void Page::Impl::initialize(std::shared_ptr<const std::string> engine,
                            std::function<void(std::exception_ptr failure)> on_ready) {
    // Kept beyond the set-up, since `call_in_world` installs the same source again in worlds that
    // start without it.
    engine_source = std::move(engine);
    subscribe("Page.lifecycleEvent", [this](const Json& p) { on_lifecycle(p); });
    subscribe("Page.frameNavigated", [this](const Json& p) { on_frame_navigated(p); });
    subscribe("Page.navigatedWithinDocument", [this](const Json& p) {
        const std::string frame = p.value("frameId", "");
        if (frame == main_frame_id) {
            // An event without an address leaves the known one as it is. The counter below is what
            // `goto_url` watches when a navigation loads nothing, for example a jump to a
            // fragment.
            url = p.value("url", url);
            ++same_document_navigations;
        }
        // Child frames are reported too. The fourth field is true here and false for a committed
        // document, and the MIME type is empty because no document was loaded.
        notify(framenavigated_handlers,
               FrameNavigation{p.value("url", ""), frame, frame == main_frame_id, true, std::string()});
    });
    subscribe("Page.frameAttached", [this](const Json& p) { frame_ids.insert(p.value("frameId", "")); });
    subscribe("Page.frameDetached", [this](const Json& p) {
        // A "swap" means the frame goes on in another process under the same id, so it still
        // belongs to the page and must stay in the set.
        if (p.value("reason", "") != "swap") frame_ids.erase(p.value("frameId", ""));
    });
    subscribe("Page.loadEventFired", [this](const Json&) { notify(load_handlers); });
    subscribe("Page.domContentEventFired", [this](const Json&) { notify(domcontentloaded_handlers); });
    subscribe("Page.javascriptDialogOpening", [this](const Json& p) { on_dialog(p); });
    subscribe("Inspector.targetCrashed", [this](const Json&) { on_crashed(); });
    // Marks the page closed even after a crash, since `on_crashed` sets only its own flag; the
    // crash stays the recorded reason.
    subscribe("Inspector.detached", [this](const Json&) { mark_closed("Target closed"); });
    subscribe("Runtime.executionContextCreated", [this](const Json& p) {
        const Json context_info = p.value("context", Json::object());
        const Json aux = context_info.value("auxData", Json::object());
        // The page's own world and those of others are announced by the same event, so the name
        // decides which are recorded. The map holds one context per frame, and a newer document's
        // world overwrites the older entry.
        if (context_info.value("name", "") == WORLD_NAME)
            world_contexts[aux.value("frameId", "")] = context_info.value("id", 0);
    });
    subscribe("Runtime.executionContextDestroyed", [this](const Json& p) {
        const int id = p.value("executionContextId", 0);
        // The event gives only the context id, so entries are searched by value. When a new
        // document's world was recorded before the old one's end is reported, the ids differ and
        // the new entry survives.
        std::erase_if(world_contexts, [id](const auto& entry) { return entry.second == id; });
    });
    subscribe("Runtime.executionContextsCleared", [this](const Json&) { world_contexts.clear(); });
    subscribe("Runtime.bindingCalled", [this](const Json& p) {
        // Calls to a name without an entry are dropped. `Page::on_binding` creates the entry once
        // the browser has accepted the binding.
        if (const auto it = binding_handlers.find(p.value("name", "")); it != binding_handlers.end())
            notify(it->second, p.value("payload", ""));
    });

    // Sent together without waiting: this runs inside whichever call is pumping
    // when the tab attaches. The browser runs them in order, and a tab that
    // waits for the debugger starts only once its domains are on.
    struct Batch {
        // Replies are stored under the index of their command, not in order of arrival, because
        // two of them are read by position once all are in.
        std::vector<Json> replies;
        std::size_t left = 0;
        std::exception_ptr failure;
    };
    // Shared by all the callbacks, which run after this method has returned; the last one released
    // frees it.
    const auto batch = std::make_shared<Batch>();
    const std::string& id = session->id();
    // The order is part of the logic: positions 1 (frame tree) and 5 (ready state) are read in the
    // callback below, so a command inserted before either must shift those numbers. The command
    // that lets a waiting tab run has to stay last.
    const std::vector<std::pair<const char*, Json>> commands{
        {"Page.enable", Json::object()},
        {"Page.getFrameTree", Json::object()},
        {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
        {"Runtime.enable", Json::object()},
        {"Page.addScriptToEvaluateOnNewDocument",
         {{"source", *engine_source}, {"worldName", WORLD_NAME}, {"runImmediately", true}}},
        {"Runtime.evaluate", {{"expression", "document.readyState"}, {"returnByValue", true}}},
        // A driven tab must act as focused and visible whatever covers its
        // window: otherwise another window on top turns it hidden (the page
        // pauses its rendering and timers, and key and mouse input sent around
        // that change is lost) and the page sees blur events whenever the user
        // switches windows. Focus emulation keeps the tab counted as visible too.
        {"Emulation.setFocusEmulationEnabled", {{"enabled", true}}},
        {"Runtime.runIfWaitingForDebugger", Json::object()},
    };
    // Both sizes are set before the first command goes out, so a reply finds its slot ready and
    // the count cannot reach zero early. With the eight commands listed, `left` goes from 8 to 0
    // and the eighth reply finishes the set-up.
    batch->replies.resize(commands.size());
    batch->left = commands.size();
    // A weak reference, so that pending replies do not keep the page alive.
    const std::weak_ptr<Page> weak_page = self;
    for (std::size_t index = 0; index < commands.size(); ++index) {
        connection->post(id, commands[index].first, commands[index].second, Page::DEFAULT_TIMEOUT_MS,
                         [this, weak_page, batch, index, on_ready](Json result, std::exception_ptr failure) {
                             // Touches only the batch, which the callback owns a share of; nothing
                             // of `this` may be used until the check of `weak_page` below.
                             batch->replies[index] = std::move(result);
                             // Later failures are often consequences of the first, so the first is
                             // kept. The remaining replies are still awaited before it is
                             // reported.
                             if (failure && !batch->failure) batch->failure = failure;
                             if (--batch->left > 0) return;
                             // The page may be gone by now; `this` lives as long as it does.
                             if (weak_page.expired()) return;
                             if (!batch->failure)
                                 complete_initialization(batch->replies[1], batch->replies[5]);
                             on_ready(batch->failure);
                         });
    }
}

void Page::Impl::complete_initialization(const Json& frame_tree, const Json& ready_state) {
    // Events that arrived meanwhile are newer than the frame tree's reply.
    const Json frame = frame_tree.value("frameTree", Json::object()).value("frame", Json::object());
    // A commit seen during the set-up has already stored a newer id and address, which the older
    // reply must not overwrite.
    if (!main_frame_committed) {
        main_frame_id = frame.value("id", main_frame_id);
        url = frame.value("url", url);
    }
    frame_ids.insert(frame.value("id", main_frame_id));
    // An empty loader means that neither a lifecycle event nor a main-frame commit has told of a
    // document yet. The states it had already reached are then derived from `document.readyState`:
    // "interactive" gives DOMContentLoaded, "complete" gives that and load, "loading" gives none.
    // Without this, waiting for "load" on a tab that had finished loading would run into its
    // time-out.
    if (loader_id.empty()) {
        loader_id = frame.value("loaderId", "");
        const std::string state = ready_state.value("result", Json::object()).value("value", "");
        if (state == "interactive" || state == "complete") lifecycle.insert("DOMContentLoaded");
        if (state == "complete") lifecycle.insert("load");
    }
    initialized = true;
}

// Keeps `lifecycle` as the set of states reached by the document named in `loader_id`, for the
// main frame only.
void Page::Impl::on_lifecycle(const Json& params) {
    if (params.value("frameId", "") != main_frame_id) return;
    const std::string name = params.value("name", "");
    const std::string loader = params.value("loaderId", "");
    // A new loader, or "init" for the same one, starts a fresh set. If loader A had reached load
    // and "init" arrives for loader B, the set shrinks to "init" alone, so a wait for load goes on
    // until B reaches it.
    if (name == "init" || loader != loader_id) {
        loader_id = loader;
        lifecycle.clear();
    }
    lifecycle.insert(name);
}

// Updates the state before any handler is notified, so a handler that asks for the address gets
// the new one. Child frames only join the set of ids and are reported.
void Page::Impl::on_frame_navigated(const Json& params) {
    const Json frame = params.value("frame", Json::object());
    const std::string frame_id = frame.value("id", "");
    // The main frame is recognised by having no parent rather than by its id, because that id may
    // change with a navigation and is taken over below.
    const bool main = !frame.contains("parentId");
    frame_ids.insert(frame_id);
    if (main) {
        main_frame_committed = true;
        // Together with the loader stored next, this lets `goto_url` notice that another document
        // has replaced the one it asked for.
        ++main_frame_commits;
        committed_loader_id = frame.value("loaderId", "");
        main_frame_id = frame_id;
        // The protocol sends the fragment apart from the address, so the two are joined to give
        // what the address bar would show.
        url = frame.value("url", "") + frame.value("urlFragment", "");
        // The states reached so far belong to the document this one replaces.
        if (const std::string loader = frame.value("loaderId", ""); loader != loader_id) {
            loader_id = loader;
            lifecycle.clear();
        }
    }
    notify(framenavigated_handlers,
           FrameNavigation{frame.value("url", ""), frame_id, main, false, frame.value("mimeType", "")});
    if (main) end_initial_navigation();
}

void Page::Impl::announce_after_initial_navigation(std::function<void()> announce) {
    // A tab opened by a page starts on an empty document with its real address
    // still to load; handed out now, it would report that placeholder. Its
    // first commit always follows, even for "about:blank"; the empty document
    // itself reports that it stopped loading before, so that tells nothing.
    if (url.empty() && !main_frame_committed && !closed)
        announce_pending = std::move(announce);
    else
        announce();
}

void Page::Impl::end_initial_navigation() {
    // The callback is taken out before it runs, so it runs at most once: a second commit, or a
    // call from within the callback, finds nothing pending.
    if (const auto announce = std::exchange(announce_pending, nullptr)) announce();
}

void Page::Impl::on_dialog(const Json& params) {
    auto dialog = std::make_shared<Dialog>(session, params.value("type", ""), params.value("message", ""),
                                           params.value("defaultPrompt", ""));
    if (dialog_handlers.empty()) {
        // Nobody listens: a dialog left open would block the page for good.
        connection->post(session->id(), "Page.handleJavaScriptDialog", {{"accept", false}},
                         Page::DEFAULT_TIMEOUT_MS);
        return;
    }
    // At once, unlike other events: the page, and so any call on it, is blocked
    // until the dialog is handled.
    dialog_handlers.fire(dialog);
}

// Leaves `closed` unset, so a later detach still goes through `mark_closed` with its clean-up and
// close handlers. Operations fail from now on all the same, because `ensure_open` tests both
// flags.
void Page::Impl::on_crashed() {
    if (crashed || closed) return;
    crashed = true;
    closed_reason = "Target crashed";
    notify(crash_handlers);
}

// Reached both from the detach event and from `Page::close`, in either order; the first call does
// the work and later ones return at once, so close handlers are notified a single time.
void Page::Impl::mark_closed(const std::string& reason) {
    if (closed) return;
    closed = true;
    // A crash has already left its reason here, and that is the more useful one for later error
    // messages.
    if (closed_reason.empty()) closed_reason = reason;
    connection->mark_session_gone(session->id(), reason);
    // One of these may be the handler now running, since the detach event leads here. The list is
    // emptied afterwards, so the page's destructor has nothing left to remove.
    for (const HandlerId id : subscriptions) connection->off(id);
    subscriptions.clear();
    if (const auto owner = context.lock()) owner->impl().remove_page(*this);
    notify(close_handlers);
}

// Turns the end of the page or of the browser into an exception that names the operation, such as
// "page.goto: Target crashed". Waiting methods call it again after their wait, because the page
// may have ended in between.
void Page::Impl::ensure_open(const std::string& operation) const {
    if (closed || crashed)
        throw TargetClosedError(operation + ": " + (closed_reason.empty() ? "Target closed" : closed_reason));
    if (!connection->is_open()) throw TargetClosedError(operation + ": Browser has been closed");
}

// Takes a point in time and passes on what is left of it. With a deadline 1000 ms away, a second
// command sent after 400 ms gets about 600 ms.
Json Page::Impl::call(const std::string& method, const Json& params, Clock::time_point deadline) {
    ensure_open(method);
    return connection->call(session->id(), method, params, ms_until(deadline), policy->stop_test);
}

// Returns whether `done` held. The test has to cover `closed` and `crashed` itself where a wait
// should end with the page, and the caller then needs `ensure_open` to tell that from success.
bool Page::Impl::wait_until(const std::function<bool()>& done, Clock::time_point deadline) {
    return connection->pump_until(done, deadline, true, policy->stop_test);
}

// Waits `ms` or until the deadline, whichever comes first, while still taking in events; a page
// that ends cuts the pause short.
void Page::Impl::pause(int ms, Clock::time_point deadline) {
    wait_until([this] { return closed || crashed; }, std::min(deadline, deadline_after(ms)));
}

// Runs a function in the driver's world of the main frame. A pass of the loop finds or creates the
// world, calls the function, and either returns, throws, or goes round again when the engine was
// missing or a navigation took the world away. `rerun` decides only the case where the script may
// already have had effects.
Json Page::Impl::call_in_world(const std::string& declaration, const Json& arguments,
                               Clock::time_point deadline, Rerun rerun, bool by_value) {
    for (;;) {
        ensure_open("evaluate");
        int context_id = 0;
        // Looked up afresh on each pass, since a navigation may have changed both the main frame's
        // id and its world.
        if (const auto it = world_contexts.find(main_frame_id); it != world_contexts.end())
            context_id = it->second;
        try {
            // Zero stands for no known world. The one created here is recorded at once, so the
            // next call reuses it without another round trip.
            if (context_id == 0) {
                const Json created = call("Page.createIsolatedWorld",
                                          {{"frameId", main_frame_id}, {"worldName", WORLD_NAME}}, deadline);
                context_id = created.value("executionContextId", 0);
                world_contexts[main_frame_id] = context_id;
            }
            Json args = Json::array();
            for (const Json& value : arguments) args.push_back({{"value", value}});
            Json reply = call("Runtime.callFunctionOn",
                              {{"functionDeclaration", declaration},
                               {"executionContextId", context_id},
                               {"arguments", args},
                               {"returnByValue", by_value},
                               {"awaitPromise", true}},
                              deadline);
            // An exception thrown by the script comes back as a successful reply with details, so
            // it has to be looked for here.
            if (const auto details = reply.find("exceptionDetails"); details != reply.end())
                throw Error(exception_text(*details));
            // Moved out, not copied: a page's HTML or a long text runs to megabytes.
            const auto result_at = reply.find("result");
            Json result = result_at != reply.end() ? std::move(*result_at) : Json::object();
            // Without by-value the caller gets the protocol's own description of the result, and
            // the engine check below does not apply.
            if (!by_value) return result;
            const auto value_at = result.find("value");
            // A script that returns undefined sends no value at all, which becomes JSON null.
            Json value = value_at != result.end() ? std::move(*value_at) : Json(nullptr);
            // The script itself reports a missing engine through this field. It must do so before
            // it changes anything, because it is run again after the install even when `rerun` is
            // `FORBIDDEN`.
            if (value.is_object() && value.value("engineMissing", false)) {
                // A world made by Page.createIsolatedWorld starts empty.
                call("Runtime.evaluate", {{"expression", *engine_source}, {"contextId", context_id}},
                     deadline);
                continue;
            }
            return value;
        } catch (const TimeoutError&) {
            // Caught ahead of the general handler, so that neither this nor a closed target is
            // examined as a lost world and retried.
            throw;
        } catch (const TargetClosedError&) {
            throw;
        } catch (const Error& failure) {
            const WorldLoss loss = world_loss(failure);
            if (loss == WorldLoss::NONE) throw;
            // Forgets the stale context; otherwise the next pass would call into it again. An
            // event may record the new world meanwhile, else the next pass creates one.
            world_contexts.erase(main_frame_id);
            if (loss == WorldLoss::DURING_RUN && rerun == Rerun::FORBIDDEN)
                throw ContextDestroyedError(
                    std::string("evaluate: the page navigated while the script ran, so it "
                                "was not run again: ") +
                    failure.what());
            // A page that keeps navigating could go round this loop without end, so the deadline
            // is tested before the pause.
            if (Clock::now() >= deadline)
                throw TimeoutError(std::string("evaluate: Timeout exceeded while the page navigated: ") +
                                   failure.what());
            // The next document's world appears with its first script run.
            pause(20, deadline);
        }
    }
}

// The counter lets `goto_url` see that its address became a download. The observers are told at
// once, so a waiting `DownloadExpectation` has its result before the user's handlers are notified.
void Page::Impl::report_download(const std::shared_ptr<Download>& download) {
    ++downloads_seen;
    // An address that turns into a download may commit no document, and a tab held back until its
    // first commit would then stay unannounced.
    end_initial_navigation();
    download_observers.fire(download);
    notify(download_handlers, download);
}

// ---------------------------------------------------------------- Page

Page::Page(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

Page::~Page() {
    // The subscribed handlers point into `_impl` and must not outlive it. After `mark_closed` the
    // list is empty and this does nothing.
    for (const HandlerId id : _impl->subscriptions) _impl->connection->off(id);
}

// Sends the navigation, then waits for the wanted lifecycle state of the document it produced. The
// reply alone settles three cases: an error text throws, an empty loader means the document stayed
// the same, and "commit" returns without a further wait.
void Page::goto_url(const std::string& url, const std::string& wait_until, int timeout_ms) {
    const int timeout = _impl->timeout(timeout_ms);
    const Clock::time_point deadline = deadline_after(timeout);
    const bool commit_only = wait_until == "commit";
    // Resolved before anything is sent, so an unknown state name throws without having navigated
    // the tab.
    const std::string event = commit_only ? std::string() : lifecycle_name(wait_until);
    // Both counters are read before the command, because the events they count may come in while
    // its reply is awaited.
    const int downloads_before = _impl->downloads_seen;
    const int same_document_before = _impl->same_document_navigations;

    const Json reply =
        _impl->call("Page.navigate", {{"url", url}, {"frameId", _impl->main_frame_id}}, deadline);
    if (const std::string error = reply.value("errorText", ""); !error.empty())
        throw Error("page.goto: " + error + " at " + url);
    const std::string loader = reply.value("loaderId", "");
    if (loader.empty()) {
        // Same-document navigation: nothing loads, the address changes once its event is in.
        _impl->wait_until(
            [&] { return _impl->closed || _impl->same_document_navigations != same_document_before; },
            deadline);
        _impl->ensure_open("page.goto");
        return;
    }
    if (commit_only) return;
    // A document that replaces ours before it loaded (a client-side redirect such
    // as location.replace) is the one the caller now waits for, as url() shows.
    const int commits_before = _impl->main_frame_commits;
    // Starts as the loader of this navigation and moves on with later commits. If the reply names
    // A and a script in A then commits B, `awaited` becomes B, and load reached by A no longer
    // ends the wait.
    std::string awaited = loader;
    const bool done = _impl->wait_until(
        [&] {
            if (_impl->main_frame_commits > commits_before && !_impl->committed_loader_id.empty())
                awaited = _impl->committed_loader_id;
            return _impl->closed || _impl->crashed || _impl->downloads_seen != downloads_before ||
                   (_impl->loader_id == awaited && _impl->lifecycle.contains(event));
        },
        deadline);
    // The order of these checks decides the error: a page that ended comes first, then a download,
    // and only then the time-out.
    _impl->ensure_open("page.goto");
    if (_impl->downloads_seen != downloads_before) throw Error("page.goto: Download is starting at " + url);
    if (!done)
        throw TimeoutError("page.goto: Timeout " + std::to_string(timeout) + "ms exceeded navigating to \"" +
                           url + "\", waiting until \"" + wait_until + "\"");
}

// Success needs a loader other than the one noted before the command. The old document usually has
// the wanted state in `lifecycle` already, so testing the state alone would return before the
// reload had begun.
void Page::reload(const std::string& wait_until, int timeout_ms) {
    const int timeout = _impl->timeout(timeout_ms);
    const Clock::time_point deadline = deadline_after(timeout);
    const std::string event = lifecycle_name(wait_until);
    const std::string old_loader = _impl->loader_id;
    _impl->call("Page.reload", Json::object(), deadline);
    const bool done = _impl->wait_until(
        [&] {
            return _impl->closed || _impl->crashed ||
                   (_impl->loader_id != old_loader && _impl->lifecycle.contains(event));
        },
        deadline);
    _impl->ensure_open("page.reload");
    if (!done) throw TimeoutError("page.reload: Timeout " + std::to_string(timeout) + "ms exceeded");
}

// Returns without waiting when the current document has reached the state already. If another
// document replaces it during the wait, the set is cleared and the wait goes on for the new one.
void Page::wait_for_load_state(const std::string& state, int timeout_ms) {
    const int timeout = _impl->timeout(timeout_ms);
    const std::string event = lifecycle_name(state);
    _impl->ensure_open("page.wait_for_load_state");
    const bool done =
        _impl->wait_until([&] { return _impl->closed || _impl->crashed || _impl->lifecycle.contains(event); },
                          deadline_after(timeout));
    _impl->ensure_open("page.wait_for_load_state");
    if (!done)
        throw TimeoutError("page.wait_for_load_state: Timeout " + std::to_string(timeout) +
                           "ms exceeded waiting for \"" + state + "\"");
}

void Page::wait_for_timeout(int ms) {
    // Handlers of events that ended the page still get their turn here.
    _impl->connection->deliver_events();
    _impl->ensure_open("page.wait_for_timeout");
    _impl->connection->idle_until([this] { return _impl->closed || _impl->crashed; }, deadline_after(ms),
                                  _impl->policy->stop_test);
    _impl->ensure_open("page.wait_for_timeout");
}

// Waits up to `ms` for `until` to hold. It is tested once before the wait, so a condition that is
// already true succeeds even with `ms` at 0.
bool Page::wait_for_timeout(int ms, const std::function<bool()>& until) {
    _impl->connection->deliver_events();
    _impl->ensure_open("page.wait_for_timeout");
    if (until()) return true;
    const bool held =
        _impl->connection->idle_until([this, &until] { return _impl->closed || _impl->crashed || until(); },
                                      deadline_after(ms), _impl->policy->stop_test);
    // The wait also ends when the page does, which throws here; a true result therefore means that
    // `until` held.
    _impl->ensure_open("page.wait_for_timeout");
    return held;
}

std::string Page::url() const {
    _impl->connection->check_owner_thread("page.url");
    // A new tab's initial empty document has no address of its own yet; its
    // location is "about:blank".
    return _impl->url.empty() ? std::string("about:blank") : _impl->url;
}

std::string Page::title() {
    const Json value = evaluate("document.title");
    // Any result other than a string gives an empty title.
    return value.is_string() ? value.get<std::string>() : std::string();
}

// A crashed page counts as closed, and so does one whose browser connection is gone, although
// `closed` itself may still be false.
bool Page::is_closed() const {
    _impl->connection->check_owner_thread("page.is_closed");
    return _impl->closed || _impl->crashed || !_impl->connection->is_open();
}

void Page::close(int timeout_ms) {
    // Closing twice does nothing. A crashed page is not stopped here, as its target can still be
    // closed.
    if (_impl->closed || !_impl->connection->is_open()) return;
    const Clock::time_point deadline = deadline_after(_impl->timeout(timeout_ms));
    // Sent with an empty session id, to the browser rather than the tab, and not through
    // `Impl::call`, whose check would refuse a crashed page.
    _impl->connection->call({}, "Target.closeTarget", {{"targetId", _impl->target_id}}, ms_until(deadline),
                            _impl->policy->stop_test);
    _impl->wait_until([this] { return _impl->closed; }, deadline);
    // Has no effect when the detach event was handled during the wait; otherwise it does the
    // clean-up now.
    _impl->mark_closed("Target closed");
    // The close is this call's own outcome: its handlers run before it returns.
    _impl->connection->deliver_events();
}

void Page::bring_to_front(int timeout_ms) {
    _impl->call("Page.bringToFront", Json::object(), deadline_after(_impl->timeout(timeout_ms)));
}

// Wraps the source in an async function in the page's own world. With the source "x => x + 1" and
// the argument 2, `__value` is a function, is called with 2 and gives 3; the source "1 + 1" is
// simply awaited and gives 2. The line break after the source keeps a trailing line comment in it
// from swallowing the rest. Invalid UTF-8 in the argument is replaced instead of throwing. Unlike
// `call_in_world`, nothing is run again after a navigation.
Json Page::evaluate(const std::string& source, const Json& arg, int timeout_ms) {
    const Clock::time_point deadline = deadline_after(_impl->timeout(timeout_ms));
    // One round trip: a function is called with the argument, anything else is
    // the expression's value. The argument travels as a JSON literal.
    const std::string expression = "(async () => { const __value = (" + source +
                                   "\n); return typeof __value === 'function' ? await __value(" +
                                   arg.dump(-1, ' ', false, Json::error_handler_t::replace) +
                                   ") : await __value; })()";
    const Json reply = _impl->call(
        "Runtime.evaluate",
        {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
        deadline);
    if (const auto details = reply.find("exceptionDetails"); details != reply.end())
        throw Error("page.evaluate: " + exception_text(*details));
    // A result without a value, such as undefined, becomes null.
    return reply.value("result", Json::object()).value("value", Json(nullptr));
}

Locator Page::locator(const std::string& selector) {
    // The chain starts as an array with one step, an object holding the selector. The locator
    // shares ownership of the page, which must therefore itself be held by a `shared_ptr`.
    return Locator(shared_from_this(), Json::array({{{"selector", selector}}}));
}

Keyboard& Page::keyboard() {
    return _impl->keyboard;
}

Mouse& Page::mouse() {
    return _impl->mouse;
}

std::string Page::screenshot(bool full_page, int timeout_ms) {
    const Clock::time_point deadline = deadline_after(_impl->timeout(timeout_ms));
    // Encoding dominates a tall page's capture; speed matters more than size here.
    Json params = {{"format", "png"}, {"optimizeForSpeed", true}};
    // The clip spans the whole content in CSS pixels. Fractions are rounded up so that the last
    // row and column are not cut: a height of 1200.4 gives 1201.
    if (full_page) {
        const Json metrics = _impl->call("Page.getLayoutMetrics", Json::object(), deadline);
        const Json size = metrics.value("cssContentSize", Json::object());
        params["captureBeyondViewport"] = true;
        params["clip"] = {{"x", 0},
                          {"y", 0},
                          {"width", std::ceil(size.value("width", 1.0))},
                          {"height", std::ceil(size.value("height", 1.0))},
                          {"scale", 1}};
    }
    const Json reply = _impl->call("Page.captureScreenshot", params, deadline);
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_string()) throw Error("page.screenshot: the browser sent no image");
    // Decoded from the reply's own text, not from a copy of it.
    const std::string& text = data->get_ref<const std::string&>();
    // The raw-data wrapper borrows the characters, so `reply` has to live until decoding is done.
    // The returned string holds PNG bytes, zero bytes included, and is not text.
    return QByteArray::fromBase64(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())))
        .toStdString();
}

std::string Page::content(int timeout_ms) {
    // One call in the driver's world, where a page script cannot replace the
    // serializer; no user gesture and no promise to await, each of which costs
    // the browser a turn. A read, so a navigation meanwhile may run it again.
    Json html = _impl->call_in_world(
        "() => { let html = ''; if (document.doctype) html = new "
        "XMLSerializer().serializeToString(document.doctype);"
        " if (document.documentElement) html += document.documentElement.outerHTML; return html; }",
        Json::array(), deadline_after(_impl->timeout(timeout_ms)), Impl::Rerun::ALLOWED);
    return html.is_string() ? std::move(html.get_ref<std::string&>()) : std::string();
}

// To be called before the action that starts the download, since only downloads reported from then
// on are recorded.
DownloadExpectation Page::expect_download(int timeout_ms) {
    _impl->ensure_open("page.expect_download");
    return DownloadExpectation(shared_from_this(), _impl->timeout(timeout_ms));
}

CdpSession& Page::session() {
    return *_impl->session;
}

std::shared_ptr<BrowserContext> Page::context() const {
    // Gives a null pointer once the context is gone, because the page holds it only weakly.
    return _impl->context.lock();
}

const std::string& Page::target_id() const {
    return _impl->target_id;
}

const std::string& Page::opener_id() const {
    return _impl->opener_id;
}

void Page::set_default_timeout(int timeout_ms) {
    // Negative values become 0.
    _impl->policy->default_timeout_ms = std::max(0, timeout_ms);
}

int Page::default_timeout() const {
    return _impl->policy->default_timeout_ms;
}

void Page::set_stop_test(StopTest stop_test) {
    _impl->policy->stop_test = std::move(stop_test);
}

HandlerId Page::on_dialog(std::function<void(const std::shared_ptr<Dialog>&)> handler) {
    // With the first handler in place, `Impl::on_dialog` no longer dismisses dialogs by itself, so
    // the handler has to see to it that they are answered.
    return _impl->dialog_handlers.add(std::move(handler));
}

HandlerId Page::on_download(std::function<void(const std::shared_ptr<Download>&)> handler) {
    return _impl->download_handlers.add(std::move(handler));
}

HandlerId Page::on_load(std::function<void()> handler) {
    return _impl->load_handlers.add(std::move(handler));
}

HandlerId Page::on_domcontentloaded(std::function<void()> handler) {
    return _impl->domcontentloaded_handlers.add(std::move(handler));
}

HandlerId Page::on_framenavigated(std::function<void(const FrameNavigation&)> handler) {
    return _impl->framenavigated_handlers.add(std::move(handler));
}

HandlerId Page::on_close(std::function<void()> handler) {
    return _impl->close_handlers.add(std::move(handler));
}

HandlerId Page::on_crash(std::function<void()> handler) {
    return _impl->crash_handlers.add(std::move(handler));
}

HandlerId Page::on_binding(const std::string& name, std::function<void(const std::string& payload)> handler,
                           int timeout_ms) {
    // The browser is asked once per name. The entry is created only after that call succeeds, so a
    // failed attempt can be repeated, and it stays when its handlers are removed, so the binding
    // is not added twice.
    if (!_impl->binding_handlers.contains(name)) {
        // Bound to the world's name, so every later document's world has it too.
        _impl->call("Runtime.addBinding", {{"name", name}, {"executionContextName", WORLD_NAME}},
                    deadline_after(_impl->timeout(timeout_ms)));
    }
    return _impl->binding_handlers[name].add(std::move(handler));
}

void Page::remove_listener(HandlerId id) {
    // The id does not tell which list it came from, so the lists are tried in turn until one
    // reports a removal. An unknown id changes nothing.
    if (_impl->dialog_handlers.remove(id) || _impl->download_handlers.remove(id) ||
        _impl->load_handlers.remove(id) || _impl->domcontentloaded_handlers.remove(id) ||
        _impl->framenavigated_handlers.remove(id) || _impl->close_handlers.remove(id) ||
        _impl->crash_handlers.remove(id))
        return;
    for (auto& [name, handlers] : _impl->binding_handlers)
        if (handlers.remove(id)) return;
}

// ---------------------------------------------------------------- DownloadExpectation

struct DownloadExpectation::State {
    std::shared_ptr<Download> download;
};

// The time-out starts here and not in `value()`: with 30000 ms and an action that takes 5000 ms,
// about 25000 ms remain for the wait.
DownloadExpectation::DownloadExpectation(std::shared_ptr<Page> page, int timeout_ms)
    : _page(std::move(page)),
      _state(std::make_shared<State>()),
      _deadline(deadline_after(timeout_ms)),
      _timeout_ms(timeout_ms) {
    // The observer captures the shared state and not `this`, so it goes on writing to the right
    // place after the expectation has been moved. Only the first download is kept.
    _handler =
        _page->impl().download_observers.add([state = _state](const std::shared_ptr<Download>& download) {
            if (!state->download) state->download = download;
        });
}

// The handler id of the source is set to 0, so its destructor does not remove the observer that
// now belongs to this object.
DownloadExpectation::DownloadExpectation(DownloadExpectation&& other) noexcept
    : _page(std::move(other._page)),
      _state(std::move(other._state)),
      _handler(std::exchange(other._handler, 0)),
      _deadline(other._deadline),
      _timeout_ms(other._timeout_ms) {}

DownloadExpectation::~DownloadExpectation() {
    if (_page && _handler != 0) _page->impl().download_observers.remove(_handler);
}

// Returns at once when the download was reported earlier, and gives the same one on repeated
// calls. The download is tested before the state of the page, so one that arrived just before the
// tab closed is still returned.
std::shared_ptr<Download> DownloadExpectation::value() {
    Page::Impl& page = _page->impl();
    page.wait_until([&] { return _state->download || page.closed || page.crashed; }, _deadline);
    if (_state->download) return _state->download;
    page.ensure_open("page.expect_download");
    throw TimeoutError("page.expect_download: Timeout " + std::to_string(_timeout_ms) +
                       "ms exceeded while waiting for event \"download\"");
}

}  // namespace cdp
