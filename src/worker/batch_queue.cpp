/*
 * Builds a batch's queue from the photographs' statuses and hands its paths to the worker one at a
 * time. _begin_batch resets the per-batch state and starts the first photograph; after each end
 * that lets the batch continue, _go_on takes the next path, starting it at once or after the
 * interval. When the queue runs dry, _queue_retry_pass may refill it with recoverable failures,
 * otherwise the batch ends. _in_flight marks the one running photograph and must be set before the
 * worker is asked to run it.
 */
#include <algorithm>

#include "error_detector/error_codes.h"
#include "file_queue/file_queue.h"
#include "logger/logger.h"
#include "worker/batch_items.h"
#include "worker/batch_run.h"

// The batch queue: full start, retry of the failed, the next photograph after each end,
// the retry passes over recoverable failures, and the batch's end.

namespace morvane {
using namespace batch_items;

void BatchRun::start_single(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= _files.size()) {
        show_error(QStringLiteral("선택한 사진이 없습니다."));
        return;
    }
    if (_in_flight) return;  // one photograph at a time
    // A batch that waits ends here, its report and notice included.
    end_batch(BatchEndReason::SINGLE_TEST);
    // _show_end_in_row puts a retry note before the error of a name found here, so a pass left
    // from an earlier batch would mislabel this test.
    _retry_pass_of.clear();
    _start_photograph(QString::fromStdString(paths::utf8_string(_files[static_cast<std::size_t>(row)].path)));
}

// A refusal leaves the last batch's queue and progress untouched, because _begin_batch resets them
// only once a non-empty queue exists.
bool BatchRun::start_all(int interval_seconds) {
    // During a wait the running batch still owns the next start.
    if (!can_start_work() || batch_active()) {
        emit controlsChanged(QStringLiteral("full_start_blocked"));
        return false;
    }
    std::deque<QString> queue = _paths_with_status(PENDING);
    if (queue.empty()) {
        emit controlsChanged(QStringLiteral("no_pending_items"));
        return false;
    }
    _begin_batch(std::move(queue), interval_seconds);
    return true;
}

bool BatchRun::retry_failed(int interval_seconds) {
    std::deque<QString> queue = _paths_with_status(FAILED);
    if (!can_start_work() || batch_active() || queue.empty()) {
        emit controlsChanged(QStringLiteral("retry_failed_blocked"));
        return false;
    }
    _begin_batch(std::move(queue), interval_seconds);
    return true;
}

// The queue must not be empty, since its front is taken without a check; both callers test for
// that first.
void BatchRun::_begin_batch(std::deque<QString> queue, int interval_seconds) {
    _queue = std::move(queue);
    // Retry passes look failures up here, so clearing it keeps failures of an earlier batch out of
    // this one's passes.
    _failure_codes.clear();
    _retry_queued.clear();
    _retry_pass_of.clear();
    _retry_pass = 0;
    _limit_waits = 0;
    _reopened_for.clear();
    _progress = {.total = static_cast<int>(_queue.size()), .interval_seconds = std::max(0, interval_seconds)};
    _batch_interval_seconds = std::max(0, interval_seconds);
    // The minutes are a whole division: 90 seconds is logged as configured_minutes=1 beside
    // captured_seconds=90.
    logging::info(
        "[TASK_INTERVAL_CONFIG] configured_minutes=" + std::to_string(_batch_interval_seconds / 60) +
        " captured_seconds=" + std::to_string(_batch_interval_seconds) + " run_mode=BATCH result=APPLIED");
    // Emitted before the move to RUNNING and before the first path is popped, so a direct observer
    // still sees batch_active() false.
    emit batchStarted();
    if (!_transition(BatchState::RUNNING, "batch_started")) return;
    emit controlsChanged(QStringLiteral("worker_started"));
    const QString first = _queue.front();
    _queue.pop_front();
    _start_photograph(first);
}

// Batch starts pass three checks in order: browser present, state RUNNING, file still usable. A
// single test skips them, as no batch is active. The path has already left the queue; when a pause
// stops it here its batch status is unchanged, so a later start finds it again by that status.
void BatchRun::_start_photograph(const QString& path) {
    const QString name = file_name_of(path);
    if (batch_active() && !_browser_connected && !_login_ready) {
        // The browser went while no photograph ran (a wait): this one was never tried. One
        // that ended by itself is reopened; one the user closed is left closed.
        if (_browser_end_seen.isEmpty()) {
            _current_file = name;
            _pause_batch(QStringLiteral("BROWSER_CLOSED"));
        } else {
            _reopen_browser(_browser_end_seen, path);
        }
        return;
    }
    // A start out of a wait or a reopening must return to RUNNING first, because
    // on_photograph_ended and _queue_retry_pass treat any other state as a batch that does not go
    // on.
    if (batch_active() && _state != BatchState::RUNNING &&
        !_transition(BatchState::RUNNING, "next_photograph"))
        return;
    // This calls back into _start_photograph for the next path; each round uses up one queued
    // path, so it ends when the queue does.
    if (batch_active() && _left_out_at_its_turn(path)) {
        _go_on(false);
        return;
    }
    // Set before on_test_started, which would otherwise store the bare file name here instead of
    // the full path.
    _in_flight = path;
    _photograph_started = _now();
    _stage_started = _photograph_started;
    // The pass moves from waiting to running, so the photograph's end can name the pass it ran in.
    if (const auto queued = _retry_queued.find(name); queued != _retry_queued.end()) {
        _retry_pass_of[name] = queued->second;
        _retry_queued.erase(queued);
    }
    on_test_started(name);
    emit testSingleRequested(path, _prompt);
}

bool BatchRun::_left_out_at_its_turn(const QString& path) {
    // The folder was scanned when the batch began; a file deleted or emptied since is no
    // failure of its photograph, as it would be no photograph in a scan made now.
    try {
        inspect_image(paths::path_from_utf8(path.toStdString()));
        return false;
    } catch (const ImageFileError& failure) {
        const QString name = file_name_of(path);
        const QString reason = QString::fromStdString(failure.what());
        logging::warning("[BATCH_ITEM_LEFT_OUT] source_path=" + text(name) + " reason=" + failure.what());
        // The row is not touched by this call, since status and reason are written together below
        // under a single rowChanged.
        _set_batch_status(name, SKIPPED, false);
        if (const int row = _row_of(name); row >= 0) {
            _rows[static_cast<std::size_t>(row)].status = SKIPPED;
            _rows[static_cast<std::size_t>(row)].error_message = reason;
            emit rowChanged(row);
        }
        // A left-out photograph neither succeeds nor fails, so 10 planned with one left out become
        // 9; otherwise the progress could never reach its total.
        _progress.total = std::max(0, _progress.total - 1);
        _recount(QStringLiteral("batch_item_left_out"));
        emit photographLeftOut(name, reason);
        return true;
    }
}

int BatchRun::photographs_left() const {
    if (!batch_active()) return 0;
    // A path held for a wait or a reopening is no longer in the queue, so it is added apart: 3
    // queued and 1 held give 4.
    return static_cast<int>(_queue.size()) + (_in_flight ? 1 : 0) + (_resume_path.isEmpty() ? 0 : 1);
}

void BatchRun::cancel() {
    if (batch_active() && _state != BatchState::ENDING) {
        logging::info("[BATCH_STOP_REQUESTED] source_path=" + text(_current_file) +
                      " queue_remaining=" + std::to_string(_queue.size()) +
                      (_in_flight ? " decision=END_AFTER_CURRENT" : " decision=END_NOW") +
                      " state=" + to_string(_state));
        // The photograph may be past the worker's last look at its stop flag (saving, moving,
        // reporting success): whatever its end, no next photograph starts.
        _end({BatchEndReason::STOPPED, {}, {}});
    }
    // Sent without a batch too, which is how a running single test is stopped.
    emit cancelTestRequested();
}

void BatchRun::_go_on(bool after_success) {
    // Asked before the queue is tested for empty, because a pass refills it and so keeps the batch
    // from ending.
    const bool pass_begins = _queue_retry_pass();
    if (_queue.empty()) {
        _end({BatchEndReason::FINISHED, {}, {}});
        return;
    }
    const QString next = _queue.front();
    _queue.pop_front();
    // With a 600 second interval, a failure with paths still queued starts the next at once, while
    // a success or the start of a retry pass waits the 600 seconds.
    if ((after_success || pass_begins) && _batch_interval_seconds > 0) {
        _begin_interval_wait(_current_file, next);
    } else {
        _start_photograph(next);
    }
}

bool BatchRun::_queue_retry_pass() {
    if (_state != BatchState::RUNNING || !_queue.empty() || _retry_pass >= _policy.retry_passes) {
        return false;
    }
    std::deque<QString> retry;
    for (const ImageFile& file : _files) {
        const QString name = file_name_of(file.path);
        const auto failure = _failure_codes.find(name);
        // A recorded code alone is not enough: a photograph that met a usage limit has one too,
        // but its status is PENDING.
        if (failure == _failure_codes.end() || batch_status(name) != FAILED) continue;
        const QString& code = failure->second;
        if (is_stop_required(code.toStdString()) || is_session_failure(code)) continue;
        retry.push_back(QString::fromStdString(paths::utf8_string(file.path)));
    }
    if (retry.empty()) return false;
    ++_retry_pass;
    // These will be counted again at their next end. With 3 failed and 2 retried the count drops
    // to 1, and one renewed failure makes it 2.
    _progress.failed -= static_cast<int>(retry.size());
    logging::info("[BATCH_RETRY_PASS] pass=" + std::to_string(_retry_pass) + "/" +
                  std::to_string(_policy.retry_passes) + " items=" + std::to_string(retry.size()));
    for (const QString& path : retry) {
        const QString name = file_name_of(path);
        _retry_queued[name] = _retry_pass;
        logging::info("[BATCH_RETRY] pass=" + std::to_string(_retry_pass) + " source_path=" + text(name) +
                      " previous_code=" + text(_failure_codes[name]) + " decision=RETRY");
        if (const int row = _row_of(name); row >= 0) {
            BatchRow& shown = _rows[static_cast<std::size_t>(row)];
            // The earlier text is kept behind the waiting note until the photograph's next end
            // overwrites the whole cell.
            shown.error_message = _retry_note(_retry_pass) + QStringLiteral(" 대기 | ") + shown.error_message;
            emit rowChanged(row);
        }
    }
    _queue = std::move(retry);
    return true;
}

QString BatchRun::_retry_note(int pass) const {
    return QStringLiteral("재시도 %1/%2회차").arg(pass).arg(_policy.retry_passes);
}

}  // namespace morvane
