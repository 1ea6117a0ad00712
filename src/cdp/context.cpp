/*
 * Keeps a browser context's pages, page policy and closed state, and hands work that needs the
 * browser to its owner. The browser is held weakly and locked for each use, so a context may
 * outlive it. Closing goes through mark_closed, which closes the pages and queues the close
 * handlers on the connection. Policy setters update the pages already listed, while add_page
 * copies the stored policy to later ones.
 */
#include "cdp/context.h"

#include "cdp/errors.h"
#include "cdp/internal.h"

namespace cdp {

std::shared_ptr<BrowserContext> make_context(const std::shared_ptr<Browser>& browser, std::string id,
                                             bool is_default) {
    auto impl = std::make_unique<BrowserContext::Impl>();
    impl->browser = browser;
    impl->id = std::move(id);
    impl->is_default = is_default;
    auto context = std::make_shared<BrowserContext>(std::move(impl));
    // Can be set only now, once a shared_ptr owns the context.
    context->impl().self = context;
    return context;
}

void BrowserContext::Impl::mark_closed(const std::string& reason) {
    if (closed) return;
    closed = true;
    // Empties the list before any page is told, and keeps the pages alive until the connection has
    // been taken from the first one below.
    const std::vector<std::shared_ptr<Page>> open = std::move(pages);
    pages.clear();
    for (const auto& page : open) page->impl().mark_closed(reason);
    if (!open.empty())
        open.front()->impl().connection->post_user_task(close_handlers.deferred_fire());
    else if (const auto owner = browser.lock())
        owner->impl().connection->post_user_task(close_handlers.deferred_fire());
}

void BrowserContext::Impl::add_page(const std::shared_ptr<Page>& page) {
    *page->impl().policy = page_policy;
    pages.push_back(page);
}

void BrowserContext::Impl::remove_page(const Page::Impl& page) {
    // Matches by the address of the page's Impl, so removing an unlisted page does nothing.
    std::erase_if(pages, [&](const std::shared_ptr<Page>& entry) { return &entry->impl() == &page; });
}

BrowserContext::BrowserContext(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

BrowserContext::~BrowserContext() = default;

std::vector<std::shared_ptr<Page>> BrowserContext::pages() const {
    std::vector<std::shared_ptr<Page>> open;
    for (const auto& page : _impl->pages) {
        if (!page->is_closed()) open.push_back(page);
    }
    return open;
}

std::shared_ptr<Page> BrowserContext::new_page() {
    const auto owner = _impl->browser.lock();
    if (_impl->closed || !owner) throw TargetClosedError("new_page: Browser context has been closed");
    return owner->impl().new_page(*this);
}

void BrowserContext::close() {
    if (_impl->closed) return;
    const auto owner = _impl->browser.lock();
    if (!owner) {
        _impl->mark_closed("Browser context has been closed");
        return;
    }
    if (_impl->is_default) {
        // Closes the browser; its handlers, and this context's, run before it returns.
        owner->close();
        return;
    }
    try {
        // Any failure other than TargetClosedError leaves close() here with the context still
        // open, so a later call sends the command again.
        owner->session().send("Target.disposeBrowserContext", {{"browserContextId", _impl->id}});
    } catch (const TargetClosedError&) {
        // Already gone with its browser.
    }
    _impl->mark_closed("Browser context has been closed");
    // mark_closed only queued the close handlers; this runs them before returning, unless a call
    // is waiting, when they stay queued.
    owner->impl().connection->deliver_events();
}

bool BrowserContext::is_closed() const {
    return _impl->closed;
}

void BrowserContext::set_default_timeout(int timeout_ms) {
    // A negative value is stored as 0 for pages added later: -5 becomes 0.
    _impl->page_policy.default_timeout_ms = std::max(0, timeout_ms);
    for (const auto& page : _impl->pages) page->set_default_timeout(timeout_ms);
}

void BrowserContext::set_stop_test(StopTest stop_test) {
    _impl->page_policy.stop_test = std::move(stop_test);
    // Reads the stored copy because the parameter has been moved from.
    for (const auto& page : _impl->pages) page->set_stop_test(_impl->page_policy.stop_test);
}

std::shared_ptr<Browser> BrowserContext::browser() const {
    return _impl->browser.lock();
}

const std::string& BrowserContext::id() const {
    return _impl->id;
}

HandlerId BrowserContext::on_page(std::function<void(const std::shared_ptr<Page>&)> handler) {
    return _impl->page_handlers.add(std::move(handler));
}

HandlerId BrowserContext::on_close(std::function<void()> handler) {
    return _impl->close_handlers.add(std::move(handler));
}

void BrowserContext::remove_listener(HandlerId id) {
    if (!_impl->page_handlers.remove(id)) _impl->close_handlers.remove(id);
}

}  // namespace cdp
