#pragma once
// Waking between poll cycles: the page reports its own changes through a binding, and
// a wait ends once the page changed and went quiet, or once a separate look that the
// last cycle asked for is due. The configured poll interval stays the longest wait.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "cdp/events.h"

namespace cdp {
class Page;
}

namespace morvane {

/// What the last poll cycle leaves for the wait that follows it.
struct WakePlan {
    using Clock = std::chrono::steady_clock;
    Clock::time_point look_ended;
    /// Least time between two looks, so equal looks are separate looks at the page.
    Clock::duration spacing{};
    /// The last look awaits another, equal one (a candidate or a held control that is
    /// still being confirmed while the page is not busy).
    bool confirming_look = false;
    /// A settle time that ends then, when the cycle waits for one.
    std::optional<Clock::time_point> due;
};

enum class WakeReason { NONE, PAGE_CHANGE, CONFIRMING_LOOK, SETTLE_DUE };

std::string_view to_string(WakeReason reason);

/// Why a wait that follows `plan` may end at `now`, given when the page last reported
/// a change: never before the spacing has passed; then at a due settle time; once the
/// page changed since the look and has been quiet for a moment (or has not stopped
/// changing for two spacings); or, for a confirming look, once the page is quiet.
WakeReason wake_reason(const WakePlan& plan, std::optional<WakePlan::Clock::time_point> last_change,
                       WakePlan::Clock::time_point now);

/// The next moment at which `wake_reason` may change its answer without a new report.
WakePlan::Clock::time_point next_wake_check(const WakePlan& plan,
                                            std::optional<WakePlan::Clock::time_point> last_change,
                                            WakePlan::Clock::time_point now);

/// The page side of the waking: a binding the page's change watch calls, and the
/// time of the latest report. The handler goes with this object.
class PageChangeWatch {
  public:
    using Clock = std::chrono::steady_clock;

    explicit PageChangeWatch(std::shared_ptr<cdp::Page> page);
    ~PageChangeWatch();
    PageChangeWatch(const PageChangeWatch&) = delete;
    PageChangeWatch& operator=(const PageChangeWatch&) = delete;

    /// Installs the watch in the current document when it is missing. False when the
    /// page cannot be watched; waits then run their full interval.
    bool arm();
    /// When the page last reported a change, if it did.
    std::optional<Clock::time_point> last_change() const { return *_last_change; }

  private:
    std::shared_ptr<cdp::Page> _page;
    std::shared_ptr<std::optional<Clock::time_point>> _last_change =
        std::make_shared<std::optional<Clock::time_point>>();
    cdp::HandlerId _handler = 0;
    bool _bound = false;
};

}  // namespace morvane
