#include "cdp/browser.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "cdp/chromium_process.h"
#include "cdp/errors.h"
#include "cdp/internal.h"
#include "path_text/path_text.h"

// Resources of a static library must be registered by hand, outside any namespace.
static void register_cdp_resources() {
    Q_INIT_RESOURCE(cdp);
}

namespace cdp {

namespace {

constexpr int CLOSE_REPLY_TIMEOUT_MS = 5000;
// With this behaviour the browser names each saved file by the download's guid;
// on_download_begin() relies on that.
const std::string DOWNLOAD_BEHAVIOR_NAMED = "allowAndName";

std::shared_ptr<const std::string> load_engine_source() {
    register_cdp_resources();
    QFile file(":/cdp/selector_engine.js");
    if (!file.open(QIODevice::ReadOnly))
        throw Error("the selector engine resource is missing from the build");
    return std::make_shared<const std::string>(file.readAll().toStdString());
}

/// GET `url` with the event loop pumping; the body, or a failure.
std::string http_get(const QUrl& url, int timeout_ms) {
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeout_ms);
    // Declared after the manager, so it is destroyed first; the manager owns its replies and would
    // otherwise delete this one a second time.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The transfer timeout starts again whenever data moves; this timer bounds the whole exchange,
    // so a slow trickle cannot hold the caller.
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        throw TimeoutError("connect_over_cdp: Timeout " + std::to_string(timeout_ms) +
                           "ms exceeded reading " + url.toString().toStdString());
    }
    if (reply->error() != QNetworkReply::NoError)
        throw Error("connect_over_cdp: " + url.toString().toStdString() + ": " +
                    reply->errorString().toStdString());
    return reply->readAll().toStdString();
}

/// Logs a failure other than the target's own end.
void warn_unless_closed(const std::string& what, const std::exception_ptr& failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const TargetClosedError&) {
        // It went away meanwhile: nothing to report.
    } catch (const std::exception& other) {
        qWarning("cdp: %s failed: %s", what.c_str(), other.what());
    }
}

}  // namespace

// The default context goes in first, and the rest of the code counts on finding it at
// contexts.front(). `self` is set so that callbacks can later test whether the browser still
// exists. No event is subscribed until start() runs.
std::shared_ptr<Browser> make_browser(std::shared_ptr<Connection> connection) {
    auto impl = std::make_unique<Browser::Impl>();
    impl->connection = std::move(connection);
    impl->session = std::make_unique<CdpSession>(impl->connection, std::string());
    impl->engine_source = load_engine_source();
    auto browser = std::make_shared<Browser>(std::move(impl));
    browser->impl().self = browser;
    browser->impl().contexts.push_back(make_context(browser, std::string(), true));
    return browser;
}

int ms_until(Clock::time_point deadline) {
    // Never below 1: a deadline 200 ms in the past still gives 1, so a late step gets a minimal
    // wait, not a zero or negative timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(1, left));
}

Clock::time_point deadline_after(int timeout_ms) {
    return Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
}

// ---------------------------------------------------------------- Browser

Browser::Browser(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

Browser::~Browser() {
    // Handlers must not see a half-destroyed browser.
    _impl->disconnected_handlers.clear();
    // A launched browser ends with this object. An attached one keeps running and is just marked
    // as gone here.
    if (_impl->process)
        _impl->close_browser();
    else
        _impl->handle_disconnect("Browser has been disconnected");
}

Browser::Impl::~Impl() {
    // Tabs and downloads hold the connection: it may outlive this browser.
    for (const HandlerId id : subscriptions) connection->off(id);
    connection->set_command_observer(nullptr);
}

std::vector<std::shared_ptr<BrowserContext>> Browser::contexts() const {
    return _impl->contexts;
}

bool Browser::is_connected() const {
    return _impl->connection->is_open();
}

const std::string& Browser::version() const {
    return _impl->version;
}

void Browser::close() {
    _impl->close_browser();
    // The end is this call's own outcome: its handlers run before it returns.
    _impl->connection->deliver_events();
}

void Browser::disconnect() {
    // For a launched browser this is a full close, as the process belongs to this object; an
    // attached one goes on running.
    if (_impl->process) {
        close();
        return;
    }
    _impl->connection->close();
    _impl->handle_disconnect("Browser has been disconnected");
    _impl->connection->deliver_events();
}

HandlerId Browser::on_disconnected(std::function<void()> handler) {
    return _impl->disconnected_handlers.add(std::move(handler));
}

void Browser::remove_listener(HandlerId id) {
    _impl->disconnected_handlers.remove(id);
}

CdpSession& Browser::session() {
    return *_impl->session;
}

std::optional<std::int64_t> Browser::process_id() const {
    return _impl->process ? _impl->process->process_id() : std::nullopt;
}

bool Browser::is_process_running() const {
    return _impl->process && _impl->process->is_running();
}

std::optional<int> Browser::process_exit_code() const {
    return _impl->process ? _impl->process->exit_code() : std::nullopt;
}

// ---------------------------------------------------------------- Browser::Impl

void Browser::Impl::start(int timeout_ms) {
    // One deadline covers all the steps: with 30000 ms, a version reply after 400 ms leaves 29600
    // for the rest.
    const Clock::time_point deadline = deadline_after(timeout_ms);
    connection->set_command_observer(
        [this](const std::string& method, const Json& params) { observe_command(method, params); });
    // Tabs and downloads hold the connection past this browser's end: every
    // handler that reaches `this` is removed again by the destructor.
    subscriptions = {
        connection->on_closed([this](const std::string& reason) { handle_disconnect(reason); }),
        connection->on({}, "Target.attachedToTarget", [this](const Json& params) { on_attached(params); }),
        connection->on({}, "Target.detachedFromTarget", [this](const Json& params) { on_detached(params); }),
        connection->on({}, "Target.targetDestroyed",
                       [this](const Json& params) { forget_page(params.value("targetId", std::string())); }),
        connection->on({}, "Browser.downloadWillBegin",
                       [this](const Json& params) { on_download_begin(params); }),
        connection->on({}, "Browser.downloadProgress",
                       [this](const Json& params) { on_download_progress(params); }),
    };

    version = session->send("Browser.getVersion", Json::object(), ms_until(deadline)).value("product", "");
    // The open tabs are noted before auto-attach begins. Were the set filled later, a tab that had
    // already finished attaching would be added with nothing left to erase it, and start() would
    // run into its timeout.
    const Json targets = session->send("Target.getTargets", Json::object(), ms_until(deadline));
    for (const Json& info : targets.value("targetInfos", Json::array())) {
        if (info.value("type", "") == "page") pending_targets.insert(info.value("targetId", ""));
    }
    // The attach events start here, so the handlers above must be in place. waitForDebuggerOnStart
    // holds new targets until they are told to run, which leaves time to set them up first.
    // flatten lets the sessions share this one connection, told apart by session id.
    session->send("Target.setAutoAttach",
                  {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                  ms_until(deadline));
    // Existing tabs attach through events; wait until each is usable.
    if (!connection->pump_until([this] { return pending_targets.empty(); }, deadline))
        throw TimeoutError("connect: Timeout exceeded while attaching to the open tabs");
}

void Browser::Impl::set_downloads(const std::filesystem::path& path, const std::string& behavior) {
    // eventsEnabled makes the browser send the two download events handled below. The entry points
    // set downloads_path and download_behavior before they call this, so an event arriving during
    // the send already gets the right path.
    session->send(
        "Browser.setDownloadBehavior",
        {{"behavior", behavior}, {"downloadPath", path_text::to_utf8(path)}, {"eventsEnabled", true}});
}

void Browser::Impl::observe_command(const std::string& method, const Json& params) {
    // A caller may route downloads itself through a raw session; follow it so
    // that Download::path() still names the browser's file.
    if (method != "Browser.setDownloadBehavior" && method != "Page.setDownloadBehavior") return;
    download_behavior = params.value("behavior", std::string());
    if (params.contains("downloadPath"))
        downloads_path = path_text::from_utf8(params.value("downloadPath", std::string()));
}

// Finds the context for an id and passes it to `then`, either before returning or later from the
// browser's reply, so a caller must not rely on it having run. If the browser object is gone by
// then, `then` is dropped.
void Browser::Impl::with_context(const std::string& browser_context_id,
                                 std::function<void(const std::shared_ptr<BrowserContext>&)> then) {
    for (const auto& context : contexts) {
        if (!context->impl().is_default && context->id() == browser_context_id) {
            then(context);
            return;
        }
    }
    // Ids found to be the profile's are remembered: if "A1" is not in the reply, it is added to
    // default_context_ids, and the next tab with "A1" is placed without asking.
    if (browser_context_id.empty() || default_context_ids.contains(browser_context_id)) {
        then(contexts.front());
        return;
    }
    // Contexts made by Target.createBrowserContext are the only non-default
    // ones; anything else belongs to the profile's default context. Asked
    // without waiting: this runs inside whichever call is pumping.
    connection->post(
        {}, "Target.getBrowserContexts", Json::object(), Page::DEFAULT_TIMEOUT_MS,
        [this, alive = self, browser_context_id, then = std::move(then)](Json known, std::exception_ptr) {
            // The browser object may have been destroyed while the reply was under way; nothing of
            // `this` may be touched before this test.
            if (alive.expired()) return;
            // Without an answer the tab is taken for the profile's own.
            for (const Json& id : known.value("browserContextIds", Json::array())) {
                if (id.is_string() && id.get<std::string>() == browser_context_id) {
                    auto context = make_context(self.lock(), browser_context_id, false);
                    contexts.push_back(context);
                    then(context);
                    return;
                }
            }
            default_context_ids.insert(browser_context_id);
            then(contexts.front());
        });
}

void Browser::Impl::on_attached(const Json& params) {
    const std::string session_id = params.value("sessionId", "");
    const Json info = params.value("targetInfo", Json::object());
    if (info.value("type", "") != "page") {
        // Workers and the like: let them run and leave them alone.
        connection->post(session_id, "Runtime.runIfWaitingForDebugger", Json::object(), 5000);
        connection->post({}, "Target.detachFromTarget", {{"sessionId", session_id}}, 5000);
        return;
    }
    with_context(info.value("browserContextId", ""),
                 [this, session_id, info](const auto& context) { attach_page(session_id, info, context); });
}

void Browser::Impl::attach_page(const std::string& session_id, const Json& info,
                                const std::shared_ptr<BrowserContext>& context) {
    const std::string target_id = info.value("targetId", "");
    auto page_impl = std::make_unique<Page::Impl>(connection, session_id, target_id, context);
    page_impl->url = info.value("url", "");
    page_impl->opener_id = info.value("openerId", "");
    auto page = std::make_shared<Page>(std::move(page_impl));
    page->impl().self = page;
    pages[target_id] = page;
    page->impl().initialize(engine_source, [this, alive = self, target_id, context,
                                            weak = std::weak_ptr<Page>(page)](std::exception_ptr failure) {
        if (alive.expired()) return;
        pending_targets.erase(target_id);
        const auto ready = weak.lock();
        if (failure || !ready || ready->is_closed()) {
            // Closed while it was being set up, or it failed: it is no tab of ours.
            warn_unless_closed("attaching to tab " + target_id, failure);
            pages.erase(target_id);
            return;
        }
        context->impl().add_page(ready);
        ready->impl().announce_after_initial_navigation([context, weak] {
            if (const auto announced = weak.lock(); announced && !announced->is_closed())
                announced->impl().notify(context->impl().page_handlers, announced);
        });
    });
}

void Browser::Impl::forget_page(const std::string& target_id) {
    pending_targets.erase(target_id);
    const auto it = pages.find(target_id);
    if (it == pages.end()) return;
    // Copied so that the page outlives its table entry. A closing tab may bring both a detach and
    // a destroy event; the second finds no entry and ends above.
    const std::shared_ptr<Page> page = it->second;
    pages.erase(it);
    page->impl().mark_closed("Target closed");
}

void Browser::Impl::on_detached(const Json& params) {
    forget_page(params.value("targetId", ""));
}

void Browser::Impl::on_download_begin(const Json& params) {
    const std::string guid = params.value("guid", "");
    const std::string name = params.value("suggestedFilename", "");
    const std::filesystem::path local = download_behavior == DOWNLOAD_BEHAVIOR_NAMED
                                            ? downloads_path / path_text::from_utf8(guid)
                                            : downloads_path / path_text::from_utf8(name);
    auto download = std::make_shared<Download>(connection, guid, params.value("url", ""), name, local);
    downloads[guid] = download;
    const std::string frame_id = params.value("frameId", "");
    for (const auto& [id, page] : pages) {
        if (page->impl().owns_frame(frame_id)) {
            page->impl().report_download(download);
            return;
        }
    }
}

void Browser::Impl::on_download_progress(const Json& params) {
    const auto it = downloads.find(params.value("guid", ""));
    if (it == downloads.end()) return;
    const std::string state = params.value("state", "");
    const Download::State value = state == "completed"  ? Download::State::COMPLETED
                                  : state == "canceled" ? Download::State::CANCELED
                                                        : Download::State::IN_PROGRESS;
    std::optional<std::filesystem::path> file_path;
    if (const auto named = params.find("filePath"); named != params.end() && named->is_string())
        file_path = path_text::from_utf8(named->get<std::string>());
    it->second->update(value, params.value("receivedBytes", 0.0), params.value("totalBytes", 0.0),
                       file_path);
    // Its holders keep the record; the browser is done with it.
    if (value != Download::State::IN_PROGRESS) downloads.erase(it);
}

std::shared_ptr<Page> Browser::Impl::new_page(BrowserContext& context) {
    Json params = {{"url", "about:blank"}};
    // The default context was made with an empty id; leaving the field out opens the tab in the
    // browser's own default context.
    if (!context.impl().is_default) params["browserContextId"] = context.id();
    const Clock::time_point deadline = deadline_after(context.impl().page_policy.default_timeout_ms);
    const std::string target_id =
        session->send("Target.createTarget", params, ms_until(deadline)).value("targetId", "");
    // createTarget returns just an id; the tab itself arrives through the attach events. The
    // context's list is tested, not `pages`, because `pages` holds the tab before its setup is
    // done.
    const auto attached = [&] {
        const auto& list = context.impl().pages;
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& page) { return page->target_id() == target_id; });
    };
    if (!connection->pump_until(attached, deadline)) {
        if (!connection->is_open()) throw TargetClosedError("new_page: Browser has been closed");
        throw TimeoutError("new_page: Timeout exceeded waiting for the new tab");
    }
    // Taken before the handlers run: one of them may close the tab, and at() would then throw for
    // the missing entry.
    const std::shared_ptr<Page> page = pages.at(target_id);
    // The tab is this call's own outcome: its "page" handlers run before it returns.
    connection->deliver_events();
    return page;
}

void Browser::Impl::handle_disconnect(const std::string& reason) {
    // The first caller's reason stands; a dropped connection followed by close() changes nothing
    // more here.
    if (disconnected) return;
    disconnected = true;
    for (const auto& context : contexts) context->impl().mark_closed(reason);
    // Moved out first, so that anything reached from mark_closed() that comes back to this table
    // finds it empty instead of changing it during the loop. A moved-from map has no guaranteed
    // content, hence the clear().
    const auto ended = std::move(pages);
    pages.clear();
    pending_targets.clear();
    for (const auto& [id, page] : ended) page->impl().mark_closed(reason);
    for (const auto& [guid, download] : downloads) download->abandon();
    downloads.clear();
    // Posted, not called: user code runs when events are delivered, after the state above is
    // settled.
    connection->post_user_task(disconnected_handlers.deferred_fire());
}

void Browser::Impl::close_browser() {
    // Ends the browser itself, even one that was merely attached to. The order matters: ask it to
    // quit, stop the process if there is one, drop the connection, and delete the temporary
    // download folder last, when a launched browser has been stopped. Files saved in that folder
    // are gone afterwards.
    if (connection->is_open()) {
        try {
            session->send("Browser.close", Json::object(), CLOSE_REPLY_TIMEOUT_MS);
        } catch (const Error&) {
            // The browser may drop the connection before it answers.
        }
    }
    if (process) process->stop(close_timeout_ms);
    connection->close();
    handle_disconnect("Browser has been closed");
    own_downloads.reset();
}

// ---------------------------------------------------------------- entry points

std::shared_ptr<Browser> connect_over_cdp(const std::string& endpoint_url, int timeout_ms) {
    const Clock::time_point deadline = deadline_after(timeout_ms);
    QUrl base(QString::fromStdString(endpoint_url));
    if (!base.isValid() || (base.scheme() != "http" && base.scheme() != "https"))
        throw Error("connect_over_cdp: not an http endpoint: " + endpoint_url);
    QUrl version_url = base;
    // An empty path gives "/json/version" and "/dev/" gives "/dev/json/version".
    version_url.setPath(base.path().endsWith('/') ? base.path() + "json/version"
                                                  : base.path() + "/json/version");
    // Parsing without exceptions turns bad JSON into a value that is no object, so it ends in the
    // error below.
    const Json version = Json::parse(http_get(version_url, timeout_ms), nullptr, false);
    if (!version.is_object() || !version.contains("webSocketDebuggerUrl"))
        throw Error("connect_over_cdp: " + version_url.toString().toStdString() +
                    " gave no webSocketDebuggerUrl");

    auto transport = open_websocket_transport(version.value("webSocketDebuggerUrl", ""), ms_until(deadline));
    auto browser = make_browser(std::make_shared<Connection>(std::move(transport)));
    Browser::Impl& impl = browser->impl();
    impl.start(ms_until(deadline));
    // Downloads are accepted into a folder of ours, as a launched browser's are.
    impl.own_downloads = std::make_unique<QTemporaryDir>();
    impl.downloads_path = path_text::from_qstring(impl.own_downloads->path());
    impl.download_behavior = DOWNLOAD_BEHAVIOR_NAMED;
    impl.set_downloads(impl.downloads_path, impl.download_behavior);
    return browser;
}

std::shared_ptr<BrowserContext> launch_persistent_context(const std::filesystem::path& profile_dir,
                                                          const LaunchOptions& options) {
    auto process = std::make_unique<ChromiumProcess>();
    const std::string ws_url = process->start(profile_dir, options);
    std::shared_ptr<Browser> browser;
    try {
        auto transport = open_websocket_transport(ws_url, options.timeout_ms);
        browser = make_browser(std::make_shared<Connection>(std::move(transport)));
    } catch (const Error&) {
        // The browser does not own the process yet, so it has to be stopped here.
        process->stop(options.close_timeout_ms);
        throw;
    }
    Browser::Impl& impl = browser->impl();
    // Handed over before start(): if that throws, the browser's destructor sees the process and
    // closes it.
    impl.process = std::move(process);
    impl.close_timeout_ms = options.close_timeout_ms;
    impl.start(options.timeout_ms);
    // A temporary folder is deleted with the browser; a folder given by the caller is kept.
    if (options.downloads_path.empty()) {
        impl.own_downloads = std::make_unique<QTemporaryDir>();
        impl.downloads_path = path_text::from_qstring(impl.own_downloads->path());
    } else {
        std::filesystem::create_directories(options.downloads_path);
        impl.downloads_path = std::filesystem::absolute(options.downloads_path);
    }
    impl.download_behavior = DOWNLOAD_BEHAVIOR_NAMED;
    impl.set_downloads(impl.downloads_path, impl.download_behavior);
    // The caller holds the context; it keeps the browser (and so the process) alive.
    const std::shared_ptr<BrowserContext> context = impl.contexts.front();
    // This pointer leads to the context but counts as a reference to the browser. When the last
    // reference goes, the browser object is destroyed and its process closed.
    return std::shared_ptr<BrowserContext>(browser, context.get());
}

}  // namespace cdp

namespace cdp {

Browser::Impl::TableSizes Browser::Impl::table_sizes() const {
    std::size_t context_pages = 0;
    // Counted apart from `pages`: a tab still being set up is in `pages` but in no context yet, so
    // the two numbers may differ for a while.
    for (const auto& context : contexts) context_pages += context->impl().pages.size();
    return {connection->table_sizes(), pages.size(), context_pages, downloads.size(), pending_targets.size()};
}

}  // namespace cdp
