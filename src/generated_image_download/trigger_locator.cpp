/*
 * Adapts the browser driver's locators and page to the interface the finders read through, adding
 * no time budget. An object holds either an element locator with its page, or the page alone, and
 * the absence of a locator is what marks the page form. Searching and evaluating work in both
 * forms, while element reads and actions go through one check that throws for the page. Searches
 * return new handles, so a finder can narrow step by step from the page to one element.
 */
#include "generated_image_download/trigger_locator.h"

#include "cdp/errors.h"
#include "cdp/page.h"

namespace morvane {

// The page must be read before the locator is moved from; this holds because _page is declared
// before _locator, and members initialise in declaration order.
PlainTriggerLocator::PlainTriggerLocator(cdp::Locator locator)
    : _page(locator.page()), _locator(std::move(locator)) {}

PlainTriggerLocator::PlainTriggerLocator(std::shared_ptr<cdp::Page> page) : _page(std::move(page)) {}

// The reference points into this handle, so it must not outlive it. The operation name leads the
// error text, as in "count: the page is not an element".
const cdp::Locator& PlainTriggerLocator::element(const char* operation) const {
    if (!_locator) throw cdp::Error(std::string(operation) + ": the page is not an element");
    return *_locator;
}

std::unique_ptr<TriggerLocator> PlainTriggerLocator::locator(const std::string& selector) const {
    // An existing element takes precedence over its page, which keeps the search inside that
    // element.
    if (_locator) return std::make_unique<PlainTriggerLocator>(_locator->locator(selector));
    if (!_page) throw cdp::TargetClosedError("locator: no page");
    return std::make_unique<PlainTriggerLocator>(_page->locator(selector));
}

std::unique_ptr<TriggerLocator> PlainTriggerLocator::nth(int index) const {
    return std::make_unique<PlainTriggerLocator>(element("nth").nth(index));
}

std::unique_ptr<TriggerLocator> PlainTriggerLocator::wrap(const cdp::Locator& element) const {
    return std::make_unique<PlainTriggerLocator>(element);
}

int PlainTriggerLocator::count() const {
    return element("count").count();
}

bool PlainTriggerLocator::is_visible(int timeout_ms) const {
    return element("is_visible").is_visible(timeout_ms);
}

bool PlainTriggerLocator::is_enabled(int timeout_ms) const {
    return element("is_enabled").is_enabled(timeout_ms);
}

std::optional<cdp::Box> PlainTriggerLocator::bounding_box(int timeout_ms) const {
    return element("bounding_box").bounding_box(timeout_ms);
}

std::optional<std::string> PlainTriggerLocator::get_attribute(const std::string& name, int timeout_ms) const {
    return element("get_attribute").get_attribute(name, timeout_ms);
}

cdp::Json PlainTriggerLocator::evaluate(const std::string& function_source, const cdp::Json& arg,
                                        int timeout_ms) const {
    if (_locator) return _locator->evaluate(function_source, arg, timeout_ms);
    if (!_page) throw cdp::TargetClosedError("evaluate: no page");
    return _page->evaluate(function_source, arg, timeout_ms);
}

std::string PlainTriggerLocator::inner_text(int timeout_ms) const {
    return element("inner_text").inner_text(timeout_ms);
}

void PlainTriggerLocator::hover(int timeout_ms) const {
    element("hover").hover(timeout_ms);
}

void PlainTriggerLocator::scroll_into_view_if_needed(int timeout_ms) const {
    element("scroll_into_view_if_needed").scroll_into_view_if_needed(timeout_ms);
}

// Needs only the page, so it skips the element check; a null page gives false instead of an
// exception.
bool PlainTriggerLocator::wait_for_timeout(int ms) const {
    if (!_page) return false;
    _page->wait_for_timeout(ms);
    return true;
}

}  // namespace morvane
