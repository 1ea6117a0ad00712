#include "logger/logger.h"
#include "worker/batch_items.h"
#include "worker/batch_run.h"

// The wait between two batch photographs: its one-second tick, pause, resume and cancel.

namespace morvane {
using namespace batch_items;

int BatchRun::interval_remaining_seconds() const {
    if (!_wait_active || !_wait_end) return 0;
    const double left = std::chrono::duration<double>(*_wait_end - _now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void BatchRun::_begin_interval_wait(const QString& completed, const QString& next) {
    _wait_active = true;
    _wait_paused = false;
    _next_item = next;
    _wait_start = _now();
    _wait_end = *_wait_start + std::chrono::seconds(_batch_interval_seconds);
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
    if (!_wait_active || _wait_paused) return;
    const int remaining = interval_remaining_seconds();
    const std::string next = _next_item ? text(file_name_of(*_next_item)) : "-";
    emit intervalRemainingChanged(remaining);
    logging::info("[TASK_INTERVAL_WAIT_TICK] next_item_id=" + next +
                  " remaining_seconds=" + std::to_string(remaining) + " paused=false");
    if (remaining > 0) return;
    _interval_timer.stop();
    _wait_active = false;
    const std::optional<QString> item = std::exchange(_next_item, std::nullopt);
    logging::info("[TASK_INTERVAL_WAIT_COMPLETE] next_item_id=" + next + " elapsed_seconds=" +
                  std::to_string(_batch_interval_seconds) + " decision=START_NEXT_TASK");
    emit intervalWaitChanged();
    if (_batch_active && item) {
        _start_photograph(*item);
    } else {
        emit controlsChanged(QStringLiteral("interval_wait_cancelled"));
    }
}

void BatchRun::toggle_pause() {
    if (!_wait_active) return;
    _wait_paused = !_wait_paused;
    const std::string next = _next_item ? text(file_name_of(*_next_item)) : "-";
    if (_wait_paused) {
        _interval_timer.stop();
        logging::info("[TASK_INTERVAL_PAUSE] next_item_id=" + next);
    } else {
        _interval_timer.start();
        logging::info("[TASK_INTERVAL_RESUME] next_item_id=" + next);
    }
    emit intervalWaitChanged();
    emit controlsChanged(QStringLiteral("interval_pause_toggle"));
}

void BatchRun::cancel_interval_wait(const QString& reason) {
    if (!_wait_active) return;
    logging::info("[TASK_INTERVAL_CANCEL] reason=" + text(reason) +
                  " remaining_seconds=" + std::to_string(interval_remaining_seconds()) + " next_item_id=" +
                  (_next_item ? text(file_name_of(*_next_item)) : "-") + " result=CANCELLED");
    _interval_timer.stop();
    _wait_active = false;
    _wait_paused = false;
    _next_item.reset();
    emit intervalWaitChanged();
}

}  // namespace morvane
