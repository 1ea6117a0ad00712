/*
 * Builds a batch's report by listening to the run. The start makes one row for each queued
 * photograph, each end updates the row with the same file name, and the batch's end closes the
 * report and hands it out. `_report` holds a value just between start and end, and the handlers
 * that touch it do nothing without one. Usage-limit waits are timed separately and added to the
 * report's total.
 */
#include "worker/batch_ledger.h"

#include <algorithm>
#include <system_error>

#include "error_detector/error_codes.h"
#include "path_text/path_text.h"
#include "worker/batch_run.h"

namespace morvane {

namespace fs = std::filesystem;

void record_end(BatchReportRow& row, const PhotographEnd& end) {
    // Runs and seconds add up while the outcome is overwritten: a failure after 40 s and a success
    // after 35 s leave 2 attempts, 75 s, the success status and no code. The start stays that of
    // the first run.
    ++row.attempts;
    if (!row.started.isValid()) row.started = end.started;
    row.ended = end.ended;
    row.seconds += end.seconds;
    row.status = end.status;
    row.code = end.succeeded() ? QString() : end.code;
    const auto summary = row.code.isEmpty() ? std::nullopt : korean_code_summary(row.code.toStdString());
    row.summary =
        summary ? QString::fromUtf8(summary->data(), static_cast<qsizetype>(summary->size())) : QString();
    // A failure after the result was saved (the source changed or not moved) keeps it.
    row.result_path = path_text::from_qstring(end.result_path);
    // A success also clears the folder an earlier failed run left in the row.
    row.diagnostic_dir = end.succeeded() ? fs::path() : diagnostic_folder_of(end.error_line);
    // With no move reported, the path already in the row still holds.
    if (!end.moved_to.isEmpty()) row.source_path = path_text::from_qstring(end.moved_to);
    row.prompt_file = end.prompt_file;
    row.prompt = end.prompt;
}

BatchLedger::BatchLedger(const BatchRun& run, QObject* parent) : QObject(parent), _run(run) {
    // Registered so that a queued connection can carry the report in `batchFinished`.
    qRegisterMetaType<BatchReport>();
    connect(&run, &BatchRun::batchStarted, this, &BatchLedger::_on_batch_started);
    connect(&run, &BatchRun::photographEnded, this,
            [this](const PhotographEnd& end, bool) { _on_photograph_ended(end); });
    connect(&run, &BatchRun::batchEnded, this, &BatchLedger::_on_batch_ended);
    connect(&run, &BatchRun::photographLeftOut, this, &BatchLedger::_on_left_out);
    connect(&run, &BatchRun::usageLimitWaitStarted, this, &BatchLedger::_on_usage_limit_wait_started);
    connect(&run, &BatchRun::usageLimitWaitChanged, this, [this] {
        // The signal tells of a change, not of an end, so the wait is closed only once the run
        // says none is active.
        if (!_run.usage_limit_wait_active()) _end_usage_limit_wait();
    });
}

fs::path diagnostic_folder_of(const QString& error_line) {
    const QString marker = QString::fromUtf8(GUI_ERROR_ARTIFACT_SUFFIX.data(),
                                             static_cast<qsizetype>(GUI_ERROR_ARTIFACT_SUFFIX.size()));
    // The last marker counts, so the same words earlier in the line do not start the path.
    const qsizetype at = error_line.lastIndexOf(marker);
    if (at < 0) return {};
    const fs::path folder = path_text::from_qstring(error_line.mid(at + marker.size()).trimmed());
    // A window line is cut to its longest length: a path cut short names no folder.
    std::error_code error;
    // The error_code form reports a failed lookup as false instead of throwing, which gives an
    // empty path.
    return fs::is_directory(folder, error) ? folder : fs::path();
}

void BatchLedger::_on_usage_limit_wait_started() {
    if (!_report) return;
    ++_report->usage_limit_waits;
    // The wall clock: a usage-limit wait may outlast the computer's sleep.
    _limit_wait_started = QDateTime::currentDateTimeUtc();
}

void BatchLedger::_end_usage_limit_wait() {
    if (!_report || !_limit_wait_started) return;
    const qint64 waited_ms = _limit_wait_started->msecsTo(QDateTime::currentDateTimeUtc());
    // A wall clock set back during the wait would give a negative span; it counts as 0.
    _report->usage_limit_wait_seconds += static_cast<double>(std::max<qint64>(0, waited_ms)) / 1000.0;
    // Makes a second call add nothing, so the change signal and the batch's end can both close the
    // same wait.
    _limit_wait_started.reset();
}

void BatchLedger::_on_batch_started() {
    BatchReport report;
    report.started = QDateTime::currentDateTime();
    report.settings = {prompt_first_line(_run.prompt()), _run.batch_interval_seconds(),
                       _run.policy().retry_passes};
    // Copies the queue as it stands at the start, because the run empties it when the batch ends.
    for (const QString& path : _run.queue()) {
        const fs::path source = path_text::from_qstring(path);
        BatchReportRow row;
        row.source_name = path_text::to_qstring(source.filename());
        row.source_path = source;
        // A photograph that never gets to run keeps this status in the finished report.
        row.status = QStringLiteral("PENDING");
        report.rows.push_back(std::move(row));
    }
    _report = std::move(report);
}

void BatchLedger::_on_left_out(const QString& file_name) {
    // Left out of the run, as a file the scan could not use: no row of the batch.
    if (_report)
        std::erase_if(_report->rows, [&](const BatchReportRow& row) { return row.source_name == file_name; });
}

BatchReportRow* BatchLedger::_row(const QString& file_name) {
    if (!_report) return nullptr;
    for (BatchReportRow& row : _report->rows) {
        if (row.source_name == file_name) return &row;
    }
    return nullptr;
}

void BatchLedger::_on_photograph_ended(const PhotographEnd& end) {
    // An end whose file name has no row, or that comes when no batch is recorded, is ignored.
    if (BatchReportRow* row = _row(end.source_name)) record_end(*row, end);
}

void BatchLedger::_on_batch_ended(const BatchEnding&) {
    if (!_report) return;
    _end_usage_limit_wait();
    BatchReport report = std::move(*_report);
    // Moving out of an optional leaves it holding a value, so without the reset `recording()`
    // would stay true. It comes before the signal so that listeners find the ledger free.
    _report.reset();
    report.ended = QDateTime::currentDateTime();
    emit batchFinished(report);
}

}  // namespace morvane
