#include "worker/batch_ledger.h"

#include <system_error>

#include "error_detector/error_codes.h"
#include "path_text/path_text.h"
#include "worker/batch_run.h"

namespace morvane {

namespace fs = std::filesystem;

BatchLedger::BatchLedger(const BatchRun& run, const BrowserWorker& worker, QObject* parent)
    : QObject(parent), _run(run) {
    qRegisterMetaType<BatchReport>();
    connect(&run, &BatchRun::batchStarted, this, &BatchLedger::_on_batch_started);
    connect(&run, &BatchRun::batchEnded, this, &BatchLedger::_on_batch_ended);
    connect(&worker, &BrowserWorker::singleTestStarted, this, &BatchLedger::_on_started);
    connect(&worker, &BrowserWorker::singleTestFailed, this,
            [this](const QString& code, const QString&) { _on_failed(code); });
    connect(&worker, &BrowserWorker::tableRowUpdated, this, &BatchLedger::_on_row_updated);
}

void BatchLedger::_on_batch_started() {
    BatchReport report;
    report.started = QDateTime::currentDateTime();
    report.settings = {prompt_first_line(_run.prompt()), _run.batch_interval_seconds(),
                       _run.policy().retry_passes};
    for (const QString& path : _run.queue()) {
        const fs::path source = path_text::from_qstring(path);
        BatchReportRow row;
        row.source_name = path_text::to_qstring(source.filename());
        row.source_path = source;
        row.status = QStringLiteral("PENDING");
        report.rows.push_back(std::move(row));
    }
    _report = std::move(report);
    _ended = false;
    _running = 0;
    _running_name.clear();
}

void BatchLedger::_on_batch_ended() {
    if (!_report) return;
    _ended = true;
    _finish_when_complete();
}

BatchReportRow* BatchLedger::_row(const QString& file_name) {
    if (!_report) return nullptr;
    for (BatchReportRow& row : _report->rows) {
        if (row.source_name == file_name) return &row;
    }
    return nullptr;
}

void BatchLedger::_on_started(const QString& file_name) {
    if (!_report || _ended) return;
    BatchReportRow* row = _row(file_name);
    if (!row) return;
    ++row->attempts;
    if (!row->started.isValid()) row->started = QDateTime::currentDateTime();
    ++_running;
    _running_name = file_name;
    _last_code.clear();
    _photo_clock.start();
}

void BatchLedger::_on_failed(const QString& code) {
    _last_code = code;
}

void BatchLedger::_on_row_updated(const TableRowUpdate& update) {
    if (!_report || _running == 0 || update.source_name != _running_name) return;
    --_running;
    if (BatchReportRow* row = _row(update.source_name)) {
        row->status = update.status;
        row->ended = QDateTime::currentDateTime();
        if (_photo_clock.isValid()) row->seconds += static_cast<double>(_photo_clock.elapsed()) / 1000.0;
        const bool success = update.status == QLatin1String("SUCCESS");
        row->code =
            success ? QString() : (_last_code.isEmpty() ? QStringLiteral("USER_CANCELLED") : _last_code);
        const auto summary = row->code.isEmpty() ? std::nullopt : gui_error_summary(row->code.toStdString());
        row->summary =
            summary ? QString::fromUtf8(summary->data(), static_cast<qsizetype>(summary->size())) : QString();
        row->result_path = success ? path_text::from_qstring(update.result_path) : fs::path();
        std::error_code error;
        const fs::path moved = _completed_dir / row->source_path.filename();
        if (success && !fs::exists(row->source_path, error) && !_completed_dir.empty())
            row->source_path = moved;
    }
    _photo_clock.invalidate();
    _finish_when_complete();
}

void BatchLedger::_finish_when_complete() {
    if (!_report || !_ended || _running > 0) return;
    BatchReport report = std::move(*_report);
    _report.reset();
    report.ended = QDateTime::currentDateTime();
    emit batchFinished(report);
}

}  // namespace morvane
