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
    cancel_usage_limit_wait(QStringLiteral("single_test"));
    _batch_active = false;
    _queue.clear();
    _retry_pass_of.clear();
    _start_photograph(QString::fromStdString(paths::utf8_string(_files[static_cast<std::size_t>(row)].path)));
}

bool BatchRun::start_all(int interval_seconds) {
    // During an interval wait the running batch still owns the next start.
    if (!can_start_work() || _wait_active || _limit_wait.active()) {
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
    if (!can_start_work() || _wait_active || _limit_wait.active() || queue.empty()) {
        emit controlsChanged(QStringLiteral("retry_failed_blocked"));
        return false;
    }
    _begin_batch(std::move(queue), interval_seconds);
    return true;
}

void BatchRun::_begin_batch(std::deque<QString> queue, int interval_seconds) {
    _queue = std::move(queue);
    _failure_codes.clear();
    _retry_queued.clear();
    _retry_pass_of.clear();
    _retry_pass = 0;
    _stop_requested = false;
    _limit_waits = 0;
    _reopened_for.clear();
    _progress = {.total = static_cast<int>(_queue.size()), .interval_seconds = std::max(0, interval_seconds)};
    _batch_active = true;
    _batch_interval_seconds = std::max(0, interval_seconds);
    logging::info(
        "[TASK_INTERVAL_CONFIG] configured_minutes=" + std::to_string(_batch_interval_seconds / 60) +
        " captured_seconds=" + std::to_string(_batch_interval_seconds) + " run_mode=BATCH result=APPLIED");
    emit batchStarted();
    emit controlsChanged(QStringLiteral("worker_started"));
    const QString first = _queue.front();
    _queue.pop_front();
    _start_photograph(first);
}

void BatchRun::_start_photograph(const QString& path) {
    if (_batch_active && !_browser_connected && !_login_ready) {
        // The browser went while no photograph ran (an interval wait): this one was never
        // tried. One that ended by itself is reopened; one the user closed is left closed.
        if (_browser_end_seen.isEmpty()) {
            _current_file = file_name_of(path);
            _pause_batch(QStringLiteral("BROWSER_CLOSED"));
        } else {
            _reopen_browser(_browser_end_seen, path);
        }
        return;
    }
    if (_batch_active && _left_out_at_its_turn(path)) {
        _start_next_or_end();
        return;
    }
    const QString name = file_name_of(path);
    _running_path = path;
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
        _set_batch_status(name, SKIPPED, false);
        if (const int row = _row_of(name); row >= 0) {
            _rows[static_cast<std::size_t>(row)].status = SKIPPED;
            _rows[static_cast<std::size_t>(row)].error_message = reason;
            emit rowChanged(row);
        }
        _progress.total = std::max(0, _progress.total - 1);
        _recount(QStringLiteral("batch_item_left_out"));
        emit photographLeftOut(name, reason);
        return true;
    }
}

void BatchRun::cancel() {
    if (_wait_active) {
        cancel_interval_wait(QStringLiteral("user_stop"));
        _queue.clear();
        end_batch();
        _photograph_running = false;
        emit controlsChanged(QStringLiteral("interval_cancelled"));
    } else if (_limit_wait.active()) {
        cancel_usage_limit_wait(QStringLiteral("user_stop"));
        end_batch();
        emit controlsChanged(QStringLiteral("usage_limit_wait_cancelled"));
    } else if (_reopen_path) {
        logging::info("[BATCH_STOP_REQUESTED] source_path=" + text(_current_file) + " decision=END_REOPEN");
        end_batch();
        emit controlsChanged(QStringLiteral("selection_changed"));
    } else if (_batch_active && !_stop_requested) {
        // The photograph may be past the worker's last look at its stop flag (saving, moving,
        // reporting success): whatever its end, no next photograph starts.
        _stop_requested = true;
        logging::info("[BATCH_STOP_REQUESTED] source_path=" + text(_current_file) +
                      " queue_remaining=" + std::to_string(_queue.size()) + " decision=END_AFTER_CURRENT");
    }
    emit cancelTestRequested();
}

void BatchRun::end_batch() {
    const bool was_active = _batch_active;
    _batch_active = false;
    _stop_requested = false;
    _reopen_path.reset();
    _queue.clear();
    if (was_active) emit batchEnded();
}

bool BatchRun::_batch_goes_on() const {
    return _batch_active && !_stop_requested && !_queue.empty();
}

void BatchRun::_start_next_or_end() {
    const bool pass_begins = _queue_retry_pass();
    if (_batch_goes_on()) {
        const QString next = _queue.front();
        _queue.pop_front();
        if (pass_begins && _batch_interval_seconds > 0) {
            _begin_interval_wait(_current_file, next);
        } else {
            _start_photograph(next);
        }
        return;
    }
    end_batch();
    emit controlsChanged(QStringLiteral("selection_changed"));
}

void BatchRun::on_test_completed(const QString& file_name) {
    if (_batch_active) {
        ++_progress.succeeded;
        if (_photograph_started) {
            _progress.succeeded_seconds +=
                std::chrono::duration<double>(_now() - *_photograph_started).count();
        }
        _set_batch_status(file_name, SUCCESS, true);
        logging::info("[BATCH_ITEM_COMPLETE] source_path=" + text(file_name) +
                      " new_status=SUCCESS result_exists=" +
                      (_last_single_result.contains(file_name) ? "true" : "false"));
    }
    _photograph_running = false;
    _current_file = file_name;
    _failure_codes.erase(file_name);
    if (_reopened_for == file_name) _reopened_for.clear();
    _recount(QStringLiteral("single_test_completed"));
    _queue_retry_pass();
    if (_batch_goes_on()) {
        const QString next = _queue.front();
        _queue.pop_front();
        if (_batch_interval_seconds > 0) {
            _begin_interval_wait(file_name, next);
        } else {
            _start_photograph(next);
        }
        return;
    }
    const bool ended = _batch_active;
    end_batch();
    if (ended) {
        _recount(QStringLiteral("batch_complete"));
        const BatchCounts c = counts();
        logging::info(
            "[BATCH_FINAL_SYNC] phase=after_worker_cleanup displayed_pending=" + std::to_string(c.pending) +
            " displayed_success=" + std::to_string(c.success) + " result=CONSISTENT");
    }
    emit controlsChanged(QStringLiteral("selection_changed"));
}

bool BatchRun::_queue_retry_pass() {
    if (!_batch_active || _stop_requested || !_queue.empty() || _retry_pass >= _policy.retry_passes) {
        return false;
    }
    std::deque<QString> retry;
    for (const ImageFile& file : _files) {
        const QString name = file_name_of(file.path);
        const auto failure = _failure_codes.find(name);
        if (failure == _failure_codes.end() || batch_status(name) != FAILED) continue;
        const QString& code = failure->second;
        if (is_stop_required(code.toStdString()) || is_session_failure(code)) continue;
        retry.push_back(QString::fromStdString(paths::utf8_string(file.path)));
    }
    if (retry.empty()) return false;
    ++_retry_pass;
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
