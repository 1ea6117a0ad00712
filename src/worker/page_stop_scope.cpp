/*
 * Installs a stop test on a page's browser context, or on the page itself when it has none, clears
 * it on destruction through weak pointers that keep neither alive, and builds the request and
 * deadline tests.
 */
#include "worker/page_stop_scope.h"

#include <chrono>
#include <utility>

#include "cdp/context.h"
#include "cdp/page.h"
#include "chatgpt_automation/automation_types.h"

namespace morvane {

PageStopScope::PageStopScope(const std::shared_ptr<cdp::Page>& page, cdp::StopTest stop_test)
    : _page(page), _context(page ? page->context() : nullptr) {
    if (const auto context = _context.lock()) {
        context->set_stop_test(std::move(stop_test));
    } else if (page) {
        page->set_stop_test(std::move(stop_test));
    }
}

PageStopScope::~PageStopScope() {
    if (const auto context = _context.lock()) context->set_stop_test({});
    // A tab that has left its context meanwhile keeps no test either.
    if (const auto page = _page.lock()) page->set_stop_test({});
}

cdp::StopTest stop_request_test(std::function<bool()> requested) {
    return [requested = std::move(requested)] {
        if (requested()) throw StopRequested();
        return false;
    };
}

cdp::StopTest deadline_test(int budget_ms) {
    // Fixed once, so every call under the test shares one budget: with 3000, a call begun after
    // 2900 ms has 100 left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
    return [deadline] { return std::chrono::steady_clock::now() >= deadline; };
}

}  // namespace morvane
