#pragma once
// What happened to each photograph of a batch, gathered from the worker's signals for the
// batch report: runs, first start, last end, seconds, end status, code, result and
// diagnostic folder, and the usage-limit waits. The
// report is complete once the batch has ended and every photograph it started has ended.

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <filesystem>
#include <map>
#include <optional>

#include "report/batch_report.h"
#include "worker/browser_worker.h"

namespace morvane {

class BatchRun;

/// The diagnostic folder a window line names after " | 오류 자료: ", when it exists.
std::filesystem::path diagnostic_folder_of(const QString& error_line);

class BatchLedger : public QObject {
    Q_OBJECT

  public:
    /// Follows `run`'s batches and `worker`'s photographs; `completed_dir` is where a
    /// successful photograph's source may have moved.
    BatchLedger(const BatchRun& run, const BrowserWorker& worker, QObject* parent = nullptr);

    /// Where a moved source is looked for (the setting may change between batches).
    void set_completed_dir(const std::filesystem::path& completed_dir) { _completed_dir = completed_dir; }
    /// Whether a batch is being recorded (from its start until its report is complete).
    bool recording() const { return _report.has_value(); }

  signals:
    /// The batch has ended and every photograph it started has ended.
    void batchFinished(const morvane::BatchReport& report);

  private:
    void _on_batch_started();
    void _on_batch_ended();
    void _on_left_out(const QString& file_name);
    void _on_started(const QString& file_name);
    void _on_failed(const QString& code);
    void _on_row_updated(const TableRowUpdate& row);
    void _finish_when_complete();
    void _on_usage_limit_wait_started();
    /// Adds the usage-limit wait under way, if any, to the report's total.
    void _end_usage_limit_wait();
    BatchReportRow* _row(const QString& file_name);

    const BatchRun& _run;
    std::filesystem::path _completed_dir;
    std::optional<BatchReport> _report;
    bool _ended = false;
    int _running = 0;  ///< photographs started whose end has not arrived yet
    QString _running_name;
    QString _last_code;
    QElapsedTimer _photo_clock;
    std::optional<QDateTime> _limit_wait_started;
};

}  // namespace morvane

Q_DECLARE_METATYPE(morvane::BatchReport)
