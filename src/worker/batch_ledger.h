#pragma once
// What happened to each photograph of a batch, for the batch report: runs, first start, last
// end, seconds, end status, code, result, diagnostic folder and where its source lies now,
// all read from the worker's record of each end as the run passes it on, and the batch's
// usage-limit waits. The report is complete when the run
// tells the batch's end, which comes after every end of its photographs.

#include <QDateTime>
#include <QObject>
#include <filesystem>
#include <optional>

#include "report/batch_report.h"
#include "worker/batch_state.h"
#include "worker/photograph_end.h"

namespace morvane {

class BatchRun;

/// The diagnostic folder a window line names after " | 오류 자료: ", when it exists.
std::filesystem::path diagnostic_folder_of(const QString& error_line);

class BatchLedger : public QObject {
    Q_OBJECT

  public:
    /// Follows `run`'s batches and the ends of their photographs.
    explicit BatchLedger(const BatchRun& run, QObject* parent = nullptr);

    /// Whether a batch is being recorded (from its start until its end).
    bool recording() const { return _report.has_value(); }

  signals:
    /// The batch has ended and every photograph it started has ended.
    void batchFinished(const morvane::BatchReport& report);

  private:
    void _on_batch_started();
    void _on_photograph_ended(const PhotographEnd& end);
    void _on_batch_ended(const BatchEnding& ending);
    void _on_left_out(const QString& file_name);
    void _on_usage_limit_wait_started();
    /// Adds the usage-limit wait under way, if any, to the report's total.
    void _end_usage_limit_wait();
    BatchReportRow* _row(const QString& file_name);

    const BatchRun& _run;
    std::optional<BatchReport> _report;
    std::optional<QDateTime> _limit_wait_started;
};

/// The report row `end` leaves: status, code and summary, the result, the source's place
/// now (where the move really put it), and this run added to the row's runs and seconds.
void record_end(BatchReportRow& row, const PhotographEnd& end);

}  // namespace morvane

Q_DECLARE_METATYPE(morvane::BatchReport)
