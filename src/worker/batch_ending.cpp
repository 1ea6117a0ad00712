/*
 * Takes a batch from whatever it was doing through ENDING to IDLE. `_end` keeps the reason in
 * `_ending`, cancels a wait and drops the queue. `_finish_ending` then follows at once if no
 * photograph is in flight; otherwise the batch stays in ENDING until the running one is over. Only
 * then does the reason move to `_last_ending` and reach the listeners. State changes here go
 * through `_transition`, whose refusal stops the step that asked for it.
 */
#include "logger/logger.h"
#include "worker/batch_items.h"
#include "worker/batch_run.h"

// The batch's state changes and its one ending: whatever ends a batch (its last photograph,
// a stop, a pause, the window, a single test, a signal) comes through `_end`, and the end is
// told once, when no photograph of the batch is running any more.

namespace morvane {
using namespace batch_items;
namespace {

/// The reason an interval wait's cancel is logged with.
QString wait_cancel_reason(BatchEndReason reason) {
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added reason. FINISHED falls through to the general text.
    switch (reason) {
        case BatchEndReason::STOPPED:
        case BatchEndReason::INTERRUPTED:
            return QStringLiteral("user_stop");
        case BatchEndReason::PAUSED:
            return QStringLiteral("batch_error");
        case BatchEndReason::WINDOW_CLOSED:
            return QStringLiteral("app_exit");
        case BatchEndReason::SINGLE_TEST:
            return QStringLiteral("single_test");
        case BatchEndReason::FINISHED:
            break;
    }
    return QStringLiteral("batch_end");
}

}  // namespace

int BatchRun::remaining_seconds(const std::optional<Clock::time_point>& end) const {
    if (!end) return 0;
    const double left = std::chrono::duration<double>(*end - _now()).count();
    // Fractions are cut off, so 0.9 seconds left reads as 0, and a moment already past reads as 0
    // rather than a negative number.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool BatchRun::_transition(BatchState to, const char* why) {
    const BatchState from = _state;
    // A refused change leaves `_state` as it was and emits nothing, so callers must stop on false.
    if (!is_allowed(from, to)) {
        logging::error(std::string("[BATCH_STATE] from=") + to_string(from) + " to=" + to_string(to) +
                       " reason=" + why + " result=REFUSED");
        return false;
    }
    // Set before the signal, so that a slot asking for the state sees the new one.
    _state = to;
    logging::info(std::string("[BATCH_STATE] from=") + to_string(from) + " to=" + to_string(to) +
                  " reason=" + why);
    emit stateChanged(from, to);
    return true;
}

void BatchRun::end_batch(BatchEndReason reason) {
    // The first reason wins: a second request during ENDING is dropped, and an idle batch has
    // nothing to end.
    if (_state == BatchState::IDLE || _state == BatchState::ENDING) return;
    _end({reason, {}, {}});
    // The batch's running photograph ends with it, stopped, and stays in the input folder.
    if (_in_flight) emit cancelTestRequested();
}

void BatchRun::_end(const BatchEnding& ending) {
    if (_state == BatchState::IDLE || _state == BatchState::ENDING) return;
    // Kept because the transition overwrites `_state`, and `_stop_waits` must know which wait was
    // under way.
    const BatchState was = _state;
    logging::info(std::string("[BATCH_END_REQUESTED] reason=") + to_string(ending.reason) +
                  " code=" + (ending.code.isEmpty() ? std::string("-") : text(ending.code)) +
                  " queue_remaining=" + std::to_string(_queue.size()) +
                  " photograph_running=" + (_in_flight ? "true" : "false"));
    _ending = ending;
    if (!_transition(BatchState::ENDING, to_string(ending.reason))) return;
    // The wait's observers see it over once the batch is ending.
    _stop_waits(was, wait_cancel_reason(ending.reason));
    // Cleared after the waits are stopped, since their log lines still name the photograph held in
    // `_resume_path`.
    _queue.clear();
    _resume_path.clear();
    if (!_in_flight) _finish_ending();
}

void BatchRun::_stop_waits(BatchState was, const QString& reason) {
    if (was == BatchState::INTERVAL_WAIT || was == BatchState::INTERVAL_PAUSED) {
        // Read before `_wait_end` is reset below; without an end the remaining time would be
        // logged as 0.
        logging::info("[TASK_INTERVAL_CANCEL] reason=" + text(reason) +
                      " remaining_seconds=" + std::to_string(remaining_seconds(_wait_end)) +
                      " next_item_id=" + text(file_name_of(_resume_path)) + " result=CANCELLED");
        _interval_timer.stop();
        _wait_end.reset();
        emit intervalWaitChanged();
    }
    if (was == BatchState::USAGE_LIMIT_WAIT) {
        logging::info("[USAGE_LIMIT_WAIT_CANCEL] reason=" + text(reason) +
                      " remaining_seconds=" + std::to_string(_limit_wait.remaining_seconds()) +
                      " source_path=" + text(file_name_of(_resume_path)) + " result=CANCELLED");
        _limit_timer.stop();
        _limit_wait.cancel();
        emit usageLimitWaitChanged();
    }
}

void BatchRun::_finish_ending() {
    // Copied and cleared before the transition, because its slots run inside that call and may
    // change the run; the rest of this method works from its own copy.
    const BatchEnding ending = _ending;
    _ending = {};
    if (!_transition(BatchState::IDLE, "ended")) return;
    // Stored before `batchEnded`, so its listeners can already ask the run why it ended.
    _last_ending = ending;
    const BatchCounts c = counts();
    logging::info(std::string("[BATCH_END] reason=") + to_string(ending.reason) +
                  " code=" + (ending.code.isEmpty() ? std::string("-") : text(ending.code)) +
                  " pending=" + std::to_string(c.pending) + " success=" + std::to_string(c.success) +
                  " failed=" + std::to_string(c.failed));
    if (ending.reason == BatchEndReason::FINISHED) {
        _recount(QStringLiteral("batch_complete"));
        logging::info(
            "[BATCH_FINAL_SYNC] phase=after_worker_cleanup displayed_pending=" + std::to_string(c.pending) +
            " displayed_success=" + std::to_string(c.success) + " result=CONSISTENT");
    }
    // A paused batch tells its advice first, then its end, and shows the error last.
    if (ending.reason == BatchEndReason::PAUSED) {
        _last_shown_error = ending.advice;
        emit batchPaused(ending.code, ending.advice);
    }
    emit batchEnded(ending);
    if (ending.reason == BatchEndReason::PAUSED) emit errorShown(ending.advice);
    emit controlsChanged(QStringLiteral("selection_changed"));
}

}  // namespace morvane
