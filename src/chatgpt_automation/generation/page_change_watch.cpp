#include "chatgpt_automation/generation/page_change_watch.h"

#include <algorithm>
#include <vector>

#include "cdp/page.h"
#include "chatgpt_automation/generation/page_scripts.h"

namespace morvane {

namespace {

using Clock = WakePlan::Clock;

const char* const BINDING_NAME = "__morvanePageChanged";
/// How often the page reports at most while it keeps changing.
constexpr int REPORT_MS = 100;
/// Quiet time after a change before a look: a look in the middle of a burst of
/// changes would only see a half-drawn reply.
constexpr auto QUIET = std::chrono::milliseconds(250);
constexpr int ARM_TIMEOUT_MS = 1000;

Clock::duration quiet_for(const WakePlan& plan) {
    return std::min<Clock::duration>(QUIET, plan.spacing);
}

}  // namespace

std::string_view to_string(WakeReason reason) {
    switch (reason) {
        case WakeReason::NONE:
            return "none";
        case WakeReason::PAGE_CHANGE:
            return "page_change";
        case WakeReason::CONFIRMING_LOOK:
            return "confirming_look";
        case WakeReason::SETTLE_DUE:
            return "settle_due";
    }
    return "none";
}

WakeReason wake_reason(const WakePlan& plan, std::optional<Clock::time_point> last_change,
                       Clock::time_point now) {
    if (now < plan.look_ended + plan.spacing) return WakeReason::NONE;
    if (plan.due && now >= *plan.due) return WakeReason::SETTLE_DUE;
    const bool changed = last_change && *last_change > plan.look_ended;
    const bool quiet = !last_change || now - *last_change >= quiet_for(plan);
    // A page that never stops changing is still looked at, every two spacings.
    const bool restless = now >= plan.look_ended + 2 * plan.spacing;
    if (changed && (quiet || restless)) return WakeReason::PAGE_CHANGE;
    if (plan.confirming_look && (quiet || restless)) return WakeReason::CONFIRMING_LOOK;
    return WakeReason::NONE;
}

Clock::time_point next_wake_check(const WakePlan& plan, std::optional<Clock::time_point> last_change,
                                  Clock::time_point now) {
    std::vector<Clock::time_point> moments{plan.look_ended + plan.spacing,
                                           plan.look_ended + 2 * plan.spacing};
    if (plan.due) moments.push_back(*plan.due);
    if (last_change) moments.push_back(*last_change + quiet_for(plan));
    Clock::time_point next = Clock::time_point::max();
    for (const Clock::time_point moment : moments)
        if (moment > now) next = std::min(next, moment);
    return next;
}

PageChangeWatch::PageChangeWatch(std::shared_ptr<cdp::Page> page) : _page(std::move(page)) {}

PageChangeWatch::~PageChangeWatch() {
    if (_bound && _page) _page->remove_listener(_handler);
}

bool PageChangeWatch::arm() {
    if (!_page || _page->is_closed()) return false;
    try {
        if (!_bound) {
            _handler = _page->on_binding(
                BINDING_NAME, [last = _last_change](const std::string&) { *last = Clock::now(); },
                ARM_TIMEOUT_MS);
            _bound = true;
        }
        _page->locator(":root").evaluate(generation_scripts::page_change_watch(),
                                         cdp::Json{{"binding", BINDING_NAME}, {"reportMs", REPORT_MS}},
                                         ARM_TIMEOUT_MS);
        return true;
    } catch (const std::exception&) {
        // Measuring only: an unwatched page is polled at its full interval.
        return false;
    }
}

}  // namespace morvane
