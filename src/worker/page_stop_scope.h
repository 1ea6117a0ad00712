#pragma once
// The stop test of the browser's tabs for the length of one worker operation.

#include <memory>

#include "cdp/call_policy.h"

namespace cdp {
class BrowserContext;
class Page;
}  // namespace cdp

namespace morvane {

/// Gives every open and later tab of `page`'s context (or `page` alone when it has no
/// context any more) `stop_test` until the scope ends, then takes it away again, so a
/// test meant for one operation never ends a call of the next.
class PageStopScope {
  public:
    PageStopScope(const std::shared_ptr<cdp::Page>& page, cdp::StopTest stop_test);
    ~PageStopScope();
    PageStopScope(const PageStopScope&) = delete;
    PageStopScope& operator=(const PageStopScope&) = delete;

  private:
    std::weak_ptr<cdp::Page> _page;
    std::weak_ptr<cdp::BrowserContext> _context;
};

/// A stop test that ends a wait with the user's stop request (`StopRequested`) once
/// `requested` answers yes, so the stop leaves the driver call it interrupts unchanged
/// and no handler of ordinary failures can take it for a page fault.
cdp::StopTest stop_request_test(std::function<bool()> requested);

/// A stop test that answers yes once `budget_ms` have passed: a bound for calls made on
/// the way out, which may meet a page that no longer answers.
cdp::StopTest deadline_test(int budget_ms);

}  // namespace morvane
