#pragma once
// When a running batch will end: throughput over the photographs finished so far and
// the time the rest needs, interval waits included. Pure arithmetic, no clock of its own.

#include <QString>
#include <optional>
#include <string>

namespace morvane {

/// Where a batch stands at one moment.
struct BatchProgress {
    int total = 0;  ///< photographs the batch runs, retries included
    int succeeded = 0;
    int failed = 0;
    double succeeded_seconds = 0;  ///< the successes' own run times, summed
    int interval_seconds = 0;      ///< the wait before each next photograph
    bool running = false;          ///< a photograph is under way
    double running_seconds = 0;    ///< how long it has run
    bool waiting = false;          ///< an interval wait is under way
    double wait_remaining_seconds = 0;
    bool usage_limit_waiting = false;  ///< the wait under way is a usage limit's
};

struct BatchEstimate {
    int done = 0;
    int failed = 0;
    int total = 0;
    /// Mean run time of a successful photograph; none before the first success.
    std::optional<double> mean_seconds;
    std::optional<double> remaining_seconds;
    /// Seconds left of a usage-limit wait under way.
    std::optional<double> usage_limit_wait_seconds;

    bool operator==(const BatchEstimate&) const = default;
};

BatchEstimate estimate_batch(const BatchProgress& progress);

/// "완료 3/10 · 실패 1 · 평균 42초/장 · 남은 시간 약 00:05:10", or "-" before the first success;
/// a usage-limit wait under way adds " · 사용 한도 해제 대기 00:12:00" (alone before the first success).
QString estimate_text(const BatchEstimate& estimate);

/// The same for a terminal's progress line: "done=3/10 failed=1 mean=42s eta=00:05:10", "eta=-" before.
std::string estimate_fields(const BatchEstimate& estimate);

}  // namespace morvane
