#pragma once
// A browser context: a set of tabs sharing one profile's storage.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdp/call_policy.h"
#include "cdp/events.h"

namespace cdp {

class Browser;
class Page;

/// A browser context. The default context of a browser is its profile; a
/// persistent launch hands back that one.
class BrowserContext : public std::enable_shared_from_this<BrowserContext> {
  public:
    struct Impl;
    explicit BrowserContext(std::unique_ptr<Impl> impl);
    ~BrowserContext();
    BrowserContext(const BrowserContext&) = delete;
    BrowserContext& operator=(const BrowserContext&) = delete;

    /// The open tabs, in the order the driver learned of them.
    std::vector<std::shared_ptr<Page>> pages() const;
    /// Opens a new tab on "about:blank" and returns it once it is usable.
    std::shared_ptr<Page> new_page();
    /// Closes the context: a context of a launched browser (or the default
    /// context) closes the browser, any other disposes of its tabs.
    void close();
    /// Whether the context is closed (or its browser gone).
    bool is_closed() const;

    /// Sets the default time-out of every open tab and of every tab that opens later.
    void set_default_timeout(int timeout_ms);
    /// Sets the stop test (see `Page::set_stop_test`) of every open and later tab.
    void set_stop_test(StopTest stop_test);

    /// The browser of this context.
    std::shared_ptr<Browser> browser() const;
    /// The browser's id of the context ("" for the default context).
    const std::string& id() const;

    /// "page": a new tab appeared (opened by `new_page`, by a page or by the user).
    HandlerId on_page(std::function<void(const std::shared_ptr<Page>&)> handler);
    /// "close": the context closed (also when the browser went away).
    HandlerId on_close(std::function<void()> handler);
    /// Removes a handler registered with `on_page` or `on_close`.
    void remove_listener(HandlerId id);

    /// The driver's internals of this context.
    Impl& impl() { return *_impl; }

  private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace cdp
