#pragma once
// The view of a locator (or of the whole page) that the image-action finders read
// through. A plain one calls the driver directly; a bounded one (the generation
// monitor's) caps every call by a per-image budget. The finders apply the same tests
// to both and let the bounded one's escape signals pass.

#include <memory>
#include <optional>
#include <string>

#include "cdp/json.h"
#include "cdp/locator.h"

namespace cdp {
class Page;
}

namespace morvane {

class TriggerLocator {
  public:
    /// Time-out value meaning "no time-out of the caller's own".
    static constexpr int NO_TIMEOUT = cdp::Locator::DEFAULT;

    virtual ~TriggerLocator() = default;

    /// The matches of `selector` inside this one (for the page: in the whole page).
    virtual std::unique_ptr<TriggerLocator> locator(const std::string& selector) const = 0;
    /// The `index`-th match.
    virtual std::unique_ptr<TriggerLocator> nth(int index) const = 0;
    /// `element` seen the way this one is (same budget, for a bounded one).
    virtual std::unique_ptr<TriggerLocator> wrap(const cdp::Locator& element) const = 0;

    virtual int count() const = 0;
    virtual bool is_visible(int timeout_ms) const = 0;
    virtual bool is_enabled(int timeout_ms) const = 0;
    virtual std::optional<cdp::Box> bounding_box(int timeout_ms) const = 0;
    virtual std::optional<std::string> get_attribute(const std::string& name, int timeout_ms) const = 0;
    /// Calls `function_source` with the element (for the page: evaluates in the page).
    virtual cdp::Json evaluate(const std::string& function_source, const cdp::Json& arg,
                               int timeout_ms) const = 0;
    virtual std::string inner_text(int timeout_ms) const = 0;
    virtual void hover(int timeout_ms) const = 0;
    virtual void scroll_into_view_if_needed(int timeout_ms) const = 0;
    /// Pumps the page for `ms`; false when this handle offers no timed pause.
    virtual bool wait_for_timeout(int ms) const = 0;

    /// The unbounded locator underneath; absent for the page.
    virtual std::optional<cdp::Locator> raw_locator() const = 0;
    /// The page addressed.
    virtual std::shared_ptr<cdp::Page> page() const = 0;
};

/// A driver locator, or the page, read without any budget.
class PlainTriggerLocator final : public TriggerLocator {
  public:
    explicit PlainTriggerLocator(cdp::Locator locator);
    explicit PlainTriggerLocator(std::shared_ptr<cdp::Page> page);

    std::unique_ptr<TriggerLocator> locator(const std::string& selector) const override;
    std::unique_ptr<TriggerLocator> nth(int index) const override;
    std::unique_ptr<TriggerLocator> wrap(const cdp::Locator& element) const override;
    int count() const override;
    bool is_visible(int timeout_ms) const override;
    bool is_enabled(int timeout_ms) const override;
    std::optional<cdp::Box> bounding_box(int timeout_ms) const override;
    std::optional<std::string> get_attribute(const std::string& name, int timeout_ms) const override;
    cdp::Json evaluate(const std::string& function_source, const cdp::Json& arg,
                       int timeout_ms) const override;
    std::string inner_text(int timeout_ms) const override;
    void hover(int timeout_ms) const override;
    void scroll_into_view_if_needed(int timeout_ms) const override;
    bool wait_for_timeout(int ms) const override;
    std::optional<cdp::Locator> raw_locator() const override { return _locator; }
    std::shared_ptr<cdp::Page> page() const override { return _page; }

  private:
    /// The element locator; throws cdp::Error for the page, which has no element.
    const cdp::Locator& element(const char* operation) const;

    std::shared_ptr<cdp::Page> _page;
    std::optional<cdp::Locator> _locator;
};

}  // namespace morvane
