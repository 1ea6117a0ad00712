/*
 * Turns a fixed deadline and an optional stop predicate into a time limit for the next driver
 * call, or into an exception that ends the image's analysis. The object counts nothing itself:
 * each query compares the clock with the deadline, so time spent between calls is used up too.
 */
#include "chatgpt_automation/image_action/candidate_budget.h"

#include <algorithm>

namespace morvane {

// The base class is initialised first, so the message reads stage before it is moved into the
// member.
GenerationCandidateTimeout::GenerationCandidateTimeout(std::string stage, int timeout_ms)
    : AutomationInterruption("generation candidate budget spent at " + stage + " (" +
                             std::to_string(timeout_ms) + " ms)"),
      _stage(std::move(stage)),
      _timeout_ms(timeout_ms) {}

GenerationCandidateCancelled::GenerationCandidateCancelled()
    : AutomationInterruption("generation candidate analysis cancelled") {}

GenerationCandidateBudget::GenerationCandidateBudget(Clock::time_point deadline, int timeout_ms, int cycle,
                                                     int image_index,
                                                     std::function<void(const std::string&)> emitter,
                                                     std::function<bool()> should_stop)
    : _deadline(deadline),
      _timeout_ms(timeout_ms),
      _cycle(cycle),
      _image_index(image_index),
      _emitter(std::move(emitter)),
      _should_stop(std::move(should_stop)) {}

int GenerationCandidateBudget::remaining_ms(std::string_view stage) const {
    // Asked before the clock, so a stop request wins over a deadline that has also passed.
    if (_should_stop && _should_stop()) throw GenerationCandidateCancelled();
    // The cast drops fractions: with 0.9 ms left it yields 0, which already counts as spent.
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(_deadline - Clock::now()).count();
    if (remaining <= 0) throw GenerationCandidateTimeout(std::string(stage), _timeout_ms);
    // 1800 ms left gives 250, 40 ms left gives 40.
    return static_cast<int>(std::clamp<long long>(remaining, 1, GENERATION_CANDIDATE_CALL_TIMEOUT_MS));
}

void GenerationCandidateBudget::log(const std::string& message) const {
    // The emitter is optional, and calling an empty std::function would throw.
    if (_emitter)
        _emitter("[GENERATION_CANDIDATE] cycle=" + std::to_string(_cycle) +
                 " image_index=" + std::to_string(_image_index) + " " + message);
}

}  // namespace morvane
