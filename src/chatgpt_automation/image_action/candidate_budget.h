#pragma once
// The time slice that every driver call made for one image in a poll cycle shares, and
// the two signals that end the image's analysis when it is spent or a stop is asked for.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "chatgpt_automation/automation_types.h"

namespace morvane {

/// Upper bound of one bounded driver call; lower bound of the candidate-analysis budget.
inline constexpr int GENERATION_CANDIDATE_CALL_TIMEOUT_MS = 250;
/// Upper bound of the candidate-analysis budget.
inline constexpr int GENERATION_CANDIDATE_TIMEOUT_CAP_MS = 5000;

/// The image's slice is spent. Not a std::exception: ordinary handlers let it pass.
class GenerationCandidateTimeout : public AutomationInterruption {
  public:
    GenerationCandidateTimeout(std::string stage, int timeout_ms);

    const std::string& stage() const noexcept { return _stage; }
    int timeout_ms() const noexcept { return _timeout_ms; }

  private:
    std::string _stage;
    int _timeout_ms;
};

/// The stop predicate answered true during a bounded call. Not a std::exception.
class GenerationCandidateCancelled : public AutomationInterruption {
  public:
    GenerationCandidateCancelled();
};

/// One image's budget within a poll cycle.
class GenerationCandidateBudget {
  public:
    using Clock = std::chrono::steady_clock;

    GenerationCandidateBudget(Clock::time_point deadline, int timeout_ms, int cycle, int image_index,
                              std::function<void(const std::string&)> emitter = {},
                              std::function<bool()> should_stop = {});

    /// Throws GenerationCandidateCancelled when a stop is asked for, GenerationCandidateTimeout
    /// (with `stage`) when the deadline has passed; else the time left, 1..250 ms.
    int remaining_ms(std::string_view stage) const;
    /// "[GENERATION_CANDIDATE] cycle={cycle} image_index={index} {message}" to the emitter.
    void log(const std::string& message) const;

    Clock::time_point deadline() const { return _deadline; }
    int timeout_ms() const { return _timeout_ms; }
    int cycle() const { return _cycle; }
    int image_index() const { return _image_index; }

  private:
    Clock::time_point _deadline;
    int _timeout_ms;
    int _cycle;
    int _image_index;
    std::function<void(const std::string&)> _emitter;
    std::function<bool()> _should_stop;
};

}  // namespace morvane
