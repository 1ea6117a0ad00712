/*
 * Puts each driver call made for one image under that image's shared budget. The driver-facing
 * methods hand a lambda to bounded(), which asks the budget for the time left, runs the call on
 * the plain locator with that cap, and checks the budget again. Derived locators are wrapped anew
 * with the same budget reference and a longer label, so a whole chain draws on one deadline and
 * its log lines show the path taken. A spent budget or a stop request leaves these methods as an
 * exception, not as a return value.
 */
#include "chatgpt_automation/image_action/bounded_locator.h"

#include <algorithm>

#include "cdp/errors.h"
#include "generated_image_download/image_trigger_candidate.h"

namespace morvane {

// The public constructors both delegate here after wrapping their locator or page. The budget is
// stored by reference, so all locators of a chain see the same deadline and stop predicate.
BoundedGenerationLocator::BoundedGenerationLocator(PlainTriggerLocator plain,
                                                   const GenerationCandidateBudget& budget, std::string label)
    : _plain(std::move(plain)), _budget(budget), _label(std::move(label)) {}

BoundedGenerationLocator::BoundedGenerationLocator(cdp::Locator locator,
                                                   const GenerationCandidateBudget& budget, std::string label)
    : BoundedGenerationLocator(PlainTriggerLocator(std::move(locator)), budget, std::move(label)) {}

BoundedGenerationLocator::BoundedGenerationLocator(std::shared_ptr<cdp::Page> page,
                                                   const GenerationCandidateBudget& budget, std::string label)
    : BoundedGenerationLocator(PlainTriggerLocator(std::move(page)), budget, std::move(label)) {}

// With 4000 ms left, remaining_ms answers 250, so a request for 1000 runs with 250 and one for 100
// with 100; with 80 ms left, both get at most 80.
template <typename Call>
auto BoundedGenerationLocator::bounded(std::string_view stage, int requested_ms, Call&& call) const {
    // Throws before anything is logged or sent to the driver when the budget is spent or a stop
    // was asked for.
    const int remaining = _budget.remaining_ms(stage);
    const std::string where = "stage=" + std::string(stage) + " locator=" + _label;
    _budget.log(where + " start");
    // NO_TIMEOUT is a marker and not a duration, so it must not take part in the min.
    const int timeout_ms = requested_ms == NO_TIMEOUT ? remaining : std::min(remaining, requested_ms);
    try {
        // A void result cannot be stored in a variable, so hover and scrolling need a branch of
        // their own with the same sequence.
        if constexpr (std::is_void_v<decltype(call(timeout_ms))>) {
            call(timeout_ms);
            // Called for its exceptions only; the returned time is not needed.
            _budget.remaining_ms(stage);
            _budget.log(where + " finished");
        } else {
            auto result = call(timeout_ms);
            // A call that came back after the deadline still ends in the budget's signal.
            _budget.remaining_ms(stage);
            _budget.log(where + " finished");
            return result;
        }
    } catch (const cdp::TimeoutError&) {
        // Any driver time-out ends the image's analysis, even when a short requested limit ran out
        // with budget to spare. The exception carries the whole budget's length, not the limit of
        // this call.
        throw GenerationCandidateTimeout(std::string(stage), _budget.timeout_ms());
    }
}

// The plain child is unwrapped and wrapped again, because used directly it would make its calls
// outside the budget. Labels grow along the chain, as in "card.locator(button).nth(0)".
std::unique_ptr<TriggerLocator> BoundedGenerationLocator::locator(const std::string& selector) const {
    _budget.remaining_ms("locator");
    auto child = _plain.locator(selector);
    return std::make_unique<BoundedGenerationLocator>(*child->raw_locator(), _budget,
                                                      _label + ".locator(" + cut_text(selector, 40) + ")");
}

std::unique_ptr<TriggerLocator> BoundedGenerationLocator::nth(int index) const {
    _budget.remaining_ms("nth");
    return std::make_unique<BoundedGenerationLocator>(*_plain.nth(index)->raw_locator(), _budget,
                                                      _label + ".nth(" + std::to_string(index) + ")");
}

// No budget check is made here; the first bounded call on the result does it.
std::unique_ptr<TriggerLocator> BoundedGenerationLocator::wrap(const cdp::Locator& element) const {
    return std::make_unique<BoundedGenerationLocator>(element, _budget, _label + ".element");
}

int BoundedGenerationLocator::count() const {
    // The driver's count takes no time-out of its own; the budget still brackets it.
    return bounded("count", NO_TIMEOUT, [&](int) { return _plain.count(); });
}

bool BoundedGenerationLocator::is_visible(int timeout_ms) const {
    return bounded("is_visible", timeout_ms, [&](int bound) { return _plain.is_visible(bound); });
}

bool BoundedGenerationLocator::is_enabled(int timeout_ms) const {
    return bounded("is_enabled", timeout_ms, [&](int bound) { return _plain.is_enabled(bound); });
}

std::optional<cdp::Box> BoundedGenerationLocator::bounding_box(int timeout_ms) const {
    return bounded("bounding_box", timeout_ms, [&](int bound) { return _plain.bounding_box(bound); });
}

// Capturing the arguments by reference is sound because bounded() runs the lambda before it
// returns.
std::optional<std::string> BoundedGenerationLocator::get_attribute(const std::string& name,
                                                                   int timeout_ms) const {
    return bounded("get_attribute", timeout_ms, [&](int bound) { return _plain.get_attribute(name, bound); });
}

cdp::Json BoundedGenerationLocator::evaluate(const std::string& function_source, const cdp::Json& arg,
                                             int timeout_ms) const {
    return bounded("evaluate", timeout_ms,
                   [&](int bound) { return _plain.evaluate(function_source, arg, bound); });
}

std::string BoundedGenerationLocator::inner_text(int timeout_ms) const {
    return bounded("inner_text", timeout_ms, [&](int bound) { return _plain.inner_text(bound); });
}

void BoundedGenerationLocator::hover(int timeout_ms) const {
    bounded("hover", timeout_ms, [&](int bound) { _plain.hover(bound); });
}

void BoundedGenerationLocator::scroll_into_view_if_needed(int timeout_ms) const {
    bounded("scroll_into_view_if_needed", timeout_ms,
            [&](int bound) { _plain.scroll_into_view_if_needed(bound); });
}

// The pause is capped like any other call, so a request for 1000 ms waits at most 250; a longer
// wait takes repeated calls.
bool BoundedGenerationLocator::wait_for_timeout(int ms) const {
    return bounded("wait_for_timeout", ms, [&](int bound) { return _plain.wait_for_timeout(bound); });
}

}  // namespace morvane
