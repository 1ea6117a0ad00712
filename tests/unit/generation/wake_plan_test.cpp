// When a wait between poll cycles may end before its full interval.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "chatgpt_automation/generation/page_change_watch.h"

namespace {

using namespace morvane;
using Clock = WakePlan::Clock;
using std::chrono::milliseconds;

TEST(WakePlan, LooksAreSeparateAndFollowThePage) {
    // Every moment in the table is an offset from this one instant, so the test never sleeps and
    // does not depend on how fast it runs.
    const Clock::time_point look = Clock::now();
    WakePlan plan;
    plan.look_ended = look;
    plan.spacing = milliseconds(1000);
    struct Case {
        const char* name;
        bool confirming;
        std::optional<int> due_ms;          // after the look
        std::optional<int> last_change_ms;  // after the look (negative: before it)
        int now_ms;
        WakeReason reason;
    };
    // With a spacing of 1000 ms, a change at 100 wakes the wait at 1000, but one at 950 is only 50
    // ms old then and holds it back. At 2000, two spacings after the look, a change just 10 ms old
    // no longer delays the wake. A due time of 10 ms is still held until the spacing has passed.
    const std::vector<Case> cases = {
        {"change_before_spacing", false, {}, 100, 900, WakeReason::NONE},
        {"change_then_quiet", false, {}, 100, 1000, WakeReason::PAGE_CHANGE},
        {"change_still_going", false, {}, 950, 1000, WakeReason::NONE},
        {"restless_page_after_two_spacings", false, {}, 1990, 2000, WakeReason::PAGE_CHANGE},
        {"change_only_before_the_look", false, {}, -50, 1500, WakeReason::NONE},
        {"quiet_page_nothing_awaited", false, {}, {}, 5000, WakeReason::NONE},
        {"confirming_look_on_a_quiet_page", true, {}, {}, 1000, WakeReason::CONFIRMING_LOOK},
        {"confirming_look_not_before_spacing", true, {}, {}, 999, WakeReason::NONE},
        {"confirming_look_waits_for_quiet", true, {}, 900, 1000, WakeReason::NONE},
        {"settle_due", false, 3000, {}, 3000, WakeReason::SETTLE_DUE},
        {"settle_not_yet_due", false, 3000, {}, 2999, WakeReason::NONE},
        {"due_never_before_spacing", false, 10, {}, 500, WakeReason::NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plan.confirming_look = c.confirming;
        // The plan is reused by all cases, so a due time left from an earlier row would wake a
        // later one.
        plan.due.reset();
        if (c.due_ms) plan.due = look + milliseconds(*c.due_ms);
        std::optional<Clock::time_point> change;
        if (c.last_change_ms) change = look + milliseconds(*c.last_change_ms);
        EXPECT_EQ(wake_reason(plan, change, look + milliseconds(c.now_ms)), c.reason);
        // The wait asks again no later than the moment the answer could change.
        const Clock::time_point next = next_wake_check(plan, change, look + milliseconds(c.now_ms));
        if (c.reason == WakeReason::NONE) {
            // The next check must lie strictly in the future; a moment equal to now would make a
            // waiting loop spin without pause.
            EXPECT_GT(next, look + milliseconds(c.now_ms));
        }
    }
}

}  // namespace
