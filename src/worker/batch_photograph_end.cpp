#include "error_detector/error_artifacts.h"
#include "logger/logger.h"
#include "worker/batch_items.h"
#include "worker/batch_run.h"

// What a photograph's end does to its row, its batch status and the batch: the worker's one
// record of the end is read here, once, and decides what the batch does next.

namespace morvane {
using namespace batch_items;
namespace {

const QString USER_CANCELLED = QStringLiteral("USER_CANCELLED");

/// The batch status of a photograph's own end. A refusal is the photograph's own: it waits
/// for "실패 항목 재시도", not for "전체 시작".
QString own_status(const PhotographEnd& end) {
    return end.code == QLatin1String("POLICY_REFUSAL") ? FAILED : end.status;
}

QString local_time_text(const QDateTime& time) {
    return time.isValid() ? QString::fromStdString(iso_timestamp_with_offset(time.toLocalTime())) : QString();
}

}  // namespace

void BatchRun::on_photograph_progress(const PhotographProgress& progress) {
    const int row = _row_of(progress.source_name);
    if (row < 0) return;
    // The row follows the job from its first stage; the batch status waits for the end.
    BatchRow& shown = _rows[static_cast<std::size_t>(row)];
    shown.status = progress.status;
    if (progress.attempt_count > 0) {
        shown.attempt_count = progress.attempt_count;
        shown.started_at = local_time_text(progress.started);
    }
    emit rowChanged(row);
}

void BatchRun::on_photograph_ended(const PhotographEnd& end) {
    const bool of_batch = batch_active() && _in_flight.has_value();
    _in_flight.reset();
    _current_file = end.source_name;
    if (!of_batch) {
        _record_single_test(end);
        emit controlsChanged(QStringLiteral("selection_changed"));
        return;
    }
    if (_state != BatchState::RUNNING) {
        // The batch is ending: this end is recorded as it is and nothing more starts.
        const bool keep_pending =
            !end.succeeded() &&
            (is_browser_end(end.code) || (_policy.pause_on_session_failure && is_session_failure(end.code)));
        const bool cancelled = end.code == USER_CANCELLED;
        if (!keep_pending && !cancelled) _count_end(end);
        _record_batch_end(end, keep_pending ? PENDING : cancelled ? QString() : own_status(end));
        emit photographEnded(end, false);
        _finish_ending();
        return;
    }
    if (end.succeeded()) {
        _count_end(end);
        _record_batch_end(end, SUCCESS);
        logging::info("[BATCH_ITEM_COMPLETE] source_path=" + text(end.source_name) +
                      " new_status=SUCCESS result_exists=" + (end.result_path.isEmpty() ? "false" : "true"));
        emit photographEnded(end, false);
        _go_on(true);
        return;
    }
    if (end.code == USER_CANCELLED) {
        // Stopped by a hand other than the run's own stop: the batch ends with it.
        _record_batch_end(end, {});
        emit photographEnded(end, false);
        _end({BatchEndReason::STOPPED, {}, {}});
        return;
    }
    _failure_codes[end.source_name] = end.code;
    const UsageLimitDecision limit = _begin_usage_limit_wait(end);
    if (limit.kind == UsageLimitDecision::Kind::WAITING) {
        // It runs again once the limit lifts: neither done nor failed.
        _record_batch_end(end, PENDING);
        emit photographEnded(end, true);
        return;
    }
    if (limit.kind == UsageLimitDecision::Kind::BEYOND_BOUND) {
        // A limit that stays longer than the longest wait would meet every later photograph.
        _record_batch_end(end, PENDING);
        emit photographEnded(end, false);
        _pause_batch(end.code, limit.advice);
        return;
    }
    if (is_browser_end(end.code)) {
        // Without a browser no later photograph can even be tried; this one was not its own fault.
        _record_batch_end(end, PENDING);
        emit photographEnded(end, end.source_name != _reopened_for);
        _after_browser_end(end.code, end.source_path);
        return;
    }
    if (_policy.pause_on_session_failure && is_session_failure(end.code)) {
        _record_batch_end(end, PENDING);
        emit photographEnded(end, false);
        _pause_batch(end.code);
        return;
    }
    _count_end(end);
    _record_batch_end(end, own_status(end));
    emit photographEnded(end, false);
    _go_on(false);
}

void BatchRun::_count_end(const PhotographEnd& end) {
    if (!end.succeeded()) {
        ++_progress.failed;
        return;
    }
    ++_progress.succeeded;
    if (_photograph_started) {
        _progress.succeeded_seconds += std::chrono::duration<double>(_now() - *_photograph_started).count();
    }
    _failure_codes.erase(end.source_name);
    if (_reopened_for == end.source_name) _reopened_for.clear();
}

void BatchRun::_record_single_test(const PhotographEnd& end) {
    // A single test's result is remembered beside the row; its batch status stays.
    const QString status = end.succeeded() ? QStringLiteral("TEST_SUCCESS") : QStringLiteral("TEST_FAILED");
    _last_single_status[end.source_name] = status;
    _last_single_result[end.source_name] = end.result_path;
    logging::info("[SINGLE_TEST_RESULT] source_path=" + text(end.source_name) +
                  " last_test_status=" + text(status) +
                  " batch_status=" + text(batch_status(end.source_name)) + " batch_state_changed=false");
    _show_end_in_row(end, end.status);
    _recount(QStringLiteral("single_test_completed"));
}

void BatchRun::_record_batch_end(const PhotographEnd& end, const QString& status) {
    // An empty status keeps the one the photograph had (a stopped photograph is not done).
    if (!status.isEmpty()) _batch_status[end.source_name] = status;
    _show_end_in_row(end, status == PENDING ? PENDING : end.status);
    _recount(end.succeeded() ? QStringLiteral("single_test_completed")
                             : QStringLiteral("single_test_failed"));
}

void BatchRun::_show_end_in_row(const PhotographEnd& end, const QString& shown_status) {
    const int row = _row_of(end.source_name);
    if (row < 0) return;
    BatchRow& shown = _rows[static_cast<std::size_t>(row)];
    shown.status = shown_status;
    shown.result_name = end.result_path.isEmpty() ? QString() : file_name_of(end.result_path);
    shown.completed_at = end.succeeded() ? local_time_text(end.ended) : QString();
    if (!end.moved_to.isEmpty()) shown.moved_to = end.moved_to;
    if (end.attempt_count > 0) {
        shown.attempt_count = end.attempt_count;
        shown.started_at = local_time_text(end.started);
    }
    const auto pass = _retry_pass_of.find(end.source_name);
    const QString note = pass == _retry_pass_of.end() ? QString() : _retry_note(pass->second);
    shown.error_message = note.isEmpty()             ? end.error_line
                          : end.error_line.isEmpty() ? note
                                                     : note + QStringLiteral(" | ") + end.error_line;
    emit rowChanged(row);
}

}  // namespace morvane
