/*
 * Projects the rest of a batch from the mean run time of its successes. `BatchRun::estimate` takes
 * a snapshot of the run, `estimate_batch` does the arithmetic on it, and the two text functions
 * format the result. Without a success there is no mean, and the optional fields stay empty to say
 * so.
 */
#include "worker/batch_estimate.h"

#include <algorithm>
#include <cmath>

#include "worker/batch_run.h"

namespace morvane {

BatchEstimate estimate_batch(const BatchProgress& progress) {
    BatchEstimate estimate;
    estimate.done = progress.succeeded;
    estimate.failed = progress.failed;
    estimate.total = progress.total;
    // Filled before the early return below, so a limit wait can be shown even when there is no
    // mean yet.
    if (progress.usage_limit_waiting)
        estimate.usage_limit_wait_seconds = std::max(0.0, progress.wait_remaining_seconds);
    if (progress.succeeded <= 0) return estimate;
    const double mean = progress.succeeded_seconds / progress.succeeded;
    estimate.mean_seconds = mean;
    // Failures count as finished here although their run times are not part of the mean.
    const int unfinished = std::max(0, progress.total - progress.succeeded - progress.failed);
    const int not_started = std::max(0, unfinished - (progress.running ? 1 : 0));
    // Each photograph not yet started waits its interval first; an active wait leads to one of them.
    const int waits_ahead = std::max(0, not_started - (progress.waiting ? 1 : 0));
    // With 10 in total, 3 succeeded, 1 failed and one running, 5 are not started. At a mean of 42
    // s and an interval of 30 s that is 5*42 + 5*30 = 360 s, before the running one's rest is
    // added.
    double remaining = not_started * mean + static_cast<double>(waits_ahead) * progress.interval_seconds;
    // A photograph running longer than the mean adds nothing instead of shortening the estimate.
    if (progress.running) remaining += std::max(0.0, mean - progress.running_seconds);
    if (progress.waiting) remaining += std::max(0.0, progress.wait_remaining_seconds);
    estimate.remaining_seconds = remaining;
    return estimate;
}

QString estimate_text(const BatchEstimate& estimate) {
    const QString limit_wait =
        estimate.usage_limit_wait_seconds
            ? usage_limit_wait_text(static_cast<int>(*estimate.usage_limit_wait_seconds))
            : QString();
    // A limit wait stands alone until there are figures to put before it.
    if (!estimate.mean_seconds || !estimate.remaining_seconds) {
        return limit_wait.isEmpty() ? QStringLiteral("-") : limit_wait;
    }
    const QString figures = QStringLiteral("완료 %1/%2 · 실패 %3 · 평균 %4초/장 · 남은 시간 약 %5")
                                .arg(estimate.done)
                                .arg(estimate.total)
                                .arg(estimate.failed)
                                .arg(std::lround(*estimate.mean_seconds))
                                .arg(format_elapsed(*estimate.remaining_seconds));
    return limit_wait.isEmpty() ? figures : figures + QStringLiteral(" · ") + limit_wait;
}

std::string estimate_fields(const BatchEstimate& estimate) {
    if (!estimate.mean_seconds || !estimate.remaining_seconds) return "eta=-";
    return "done=" + std::to_string(estimate.done) + "/" + std::to_string(estimate.total) +
           " failed=" + std::to_string(estimate.failed) +
           " mean=" + std::to_string(std::lround(*estimate.mean_seconds)) +
           "s eta=" + format_elapsed(*estimate.remaining_seconds).toStdString();
}

// The running batch's figures at this moment, from the run's totals and its clock.
BatchEstimate BatchRun::estimate() const {
    // Works on a copy, so the run's own totals stay untouched by this moment's values.
    BatchProgress now = _progress;
    now.running = batch_active() && photograph_running();
    if (now.running && _photograph_started) {
        now.running_seconds = std::chrono::duration<double>(_now() - *_photograph_started).count();
    }
    // Both kinds of wait count as waiting, so a limit wait's remaining time also enters the
    // estimate.
    now.waiting = interval_wait_active() || usage_limit_wait_active();
    now.wait_remaining_seconds =
        usage_limit_wait_active() ? usage_limit_remaining_seconds() : interval_remaining_seconds();
    now.usage_limit_waiting = usage_limit_wait_active();
    return estimate_batch(now);
}

}  // namespace morvane
