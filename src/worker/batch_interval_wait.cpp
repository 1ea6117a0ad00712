/*
 * Holds the batch between two photographs by means of a fixed end time, not a counter.
 * `_begin_interval_wait` sets `_wait_end` and keeps the next photograph in `_resume_path`; the
 * timer's ticks compare the clock with that end, and the tick that finds no whole second left
 * starts the photograph. Late or uneven ticks therefore do not add up to a longer count.
 */
#include "logger/logger.h"
#include "worker/batch_items.h"
#include "worker/batch_run.h"

// The wait between two batch photographs: its one-second tick, pause and resume. Its
// cancel is part of the batch's ending.

namespace morvane {
using namespace batch_items;

int BatchRun::interval_remaining_seconds() const {
    // The end time alone is not enough: outside an interval wait the answer is 0.
    if (!interval_wait_active() || !_wait_end) return 0;
    const double left = std::chrono::duration<double>(*_wait_end - _now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void BatchRun::_begin_interval_wait(const QString& completed, const QString& next) {
    if (!_transition(BatchState::INTERVAL_WAIT, "interval_wait_start")) return;
    // Filled in after the transition is granted, so a refused start leaves no path or end time
    // behind. Slots of `stateChanged` have already run by then.
    _resume_path = next;
    _wait_end = _now() + std::chrono::seconds(_batch_interval_seconds);
    _current_stage = QStringLiteral("다음 사진 작업 대기 중");
    emit statusShown(_current_stage);
    _interval_timer.start();
    emit intervalWaitChanged();
    emit controlsChanged(QStringLiteral("interval_wait_start"));
    logging::info("[TASK_INTERVAL_WAIT_START] completed_item_id=" + text(completed) + " next_item_id=" +
                  text(file_name_of(next)) + " interval_seconds=" + std::to_string(_batch_interval_seconds) +
                  " queue_remaining=" + std::to_string(_queue.size()) + " result=WAITING");
}

void BatchRun::interval_tick() {
    // A tick that arrives in another state, such as a paused wait or an ending batch, must not
    // start a photograph.
    if (_state != BatchState::INTERVAL_WAIT) return;
    const int remaining = interval_remaining_seconds();
    const std::string next = text(file_name_of(_resume_path));
    emit intervalRemainingChanged(remaining);
    logging::info("[TASK_INTERVAL_WAIT_TICK] next_item_id=" + next +
                  " remaining_seconds=" + std::to_string(remaining) + " paused=false");
    // Whole seconds decide: with 0.8 s left the value is 0 and the wait is over on this tick, not
    // the next.
    if (remaining > 0) return;
    _interval_timer.stop();
    _wait_end.reset();
    // Empties `_resume_path` while handing its value on, which is why the log text was taken from
    // it earlier.
    const QString item = std::exchange(_resume_path, QString());
    logging::info("[TASK_INTERVAL_WAIT_COMPLETE] next_item_id=" + next + " elapsed_seconds=" +
                  std::to_string(_batch_interval_seconds) + " decision=START_NEXT_TASK");
    _start_photograph(item);
    // Emitted after `_start_photograph` returns, with the wait's end time already gone.
    emit intervalWaitChanged();
}

void BatchRun::toggle_pause() {
    if (!interval_wait_active()) return;
    // Must be read before the transition changes the state it depends on.
    const bool pausing = _state == BatchState::INTERVAL_WAIT;
    if (!_transition(pausing ? BatchState::INTERVAL_PAUSED : BatchState::INTERVAL_WAIT,
                     pausing ? "interval_pause" : "interval_resume")) {
        return;
    }
    const std::string next = text(file_name_of(_resume_path));
    if (pausing) {
        _interval_timer.stop();
        logging::info("[TASK_INTERVAL_PAUSE] next_item_id=" + next);
    } else {
        _interval_timer.start();
        logging::info("[TASK_INTERVAL_RESUME] next_item_id=" + next);
    }
    emit intervalWaitChanged();
    emit controlsChanged(QStringLiteral("interval_pause_toggle"));
}

}  // namespace morvane
