#pragma once
// Stage reporting of one worker operation: progress that never goes back, the
// STAGE_COMPLETED / STAGE_STARTED / [STATUS_STAGE] log lines, and the elapsed times.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace morvane {

class StageReporter {
  public:
    using Clock = std::chrono::steady_clock;
    /// Receives each new stage's text and progress (the worker emits its signals from it).
    using Listener = std::function<void(const std::string& text, int progress)>;

    explicit StageReporter(Listener listener = {});

    /// Announces a stage; `code` defaults to the text. Ignored when text and the
    /// resulting progress both equal the current ones.
    void set_stage(const std::string& text, int progress, const std::string& code = {});
    /// Forgets the current stage text and progress (the start of an open or a photograph).
    void reset();
    /// The start of a photograph: total elapsed time counts from here.
    void start_photograph(Clock::time_point now = Clock::now());

    const std::string& stage_code() const { return _stage_code; }
    void clear_stage_code() { _stage_code.clear(); }
    /// -1 when no stage ran since the last reset.
    int progress() const { return _progress; }
    const std::optional<std::string>& stage_text() const { return _stage_text; }
    /// Start of the current or last photograph.
    const std::optional<Clock::time_point>& photograph_started() const { return _photograph_started; }
    double elapsed_total_seconds() const;

  private:
    Listener _listener;
    std::string _stage_code;
    std::optional<std::string> _stage_text;
    int _progress = -1;
    std::optional<Clock::time_point> _stage_started;
    std::optional<Clock::time_point> _photograph_started;
};

}  // namespace morvane
