#pragma once
// The report of one batch: a row per photograph with its before and after thumbnails,
// totals and the settings that shaped the run, written as one self-contained HTML page
// and a CSV table beside it. No widgets; the writing is meant for a thread of its own.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

namespace morvane {

/// One photograph of the batch, as it ended.
struct BatchReportRow {
    QString source_name;
    std::filesystem::path source_path;  ///< where the photograph is now (input or completed folder)
    std::filesystem::path result_path;  ///< the saved result; empty unless it succeeded
    QString status;                     ///< SUCCESS, FAILED, STOPPED or PENDING
    QString code;                       ///< the failure's code; empty on success
    QString summary;                    ///< the code's one-line Korean summary
    int attempts = 0;                   ///< runs of this photograph in the batch
    QDateTime started;                  ///< the first run's start (invalid when never started)
    QDateTime ended;                    ///< the last run's end
    double seconds = 0;                 ///< time spent running it, summed over its runs
    std::filesystem::path diagnostic_dir;  ///< the failure's diagnostic folder, if one was saved
    QString prompt_file =
        {};               ///< the photograph's own prompt file it was last sent with; empty: the batch prompt
    QString prompt = {};  ///< that file's prompt

    bool operator==(const BatchReportRow&) const = default;
};

/// The settings that matter for reading the report.
struct BatchReportSettings {
    QString prompt_first_line;
    int interval_seconds = 0;
    int retry_count = 0;
};

struct BatchReport {
    QDateTime started;
    QDateTime ended;
    BatchReportSettings settings;
    std::vector<BatchReportRow> rows;
    int usage_limit_waits = 0;            ///< usage limits waited out during the batch
    double usage_limit_wait_seconds = 0;  ///< how long those waits took, together
};

struct BatchReportTotals {
    int total = 0;
    int success = 0;
    int failed = 0;  ///< a refusal by the service too, though its job is STOPPED
    int stopped = 0;
    int not_run = 0;  ///< still PENDING: the batch ended before reaching them
    double elapsed_seconds = 0;
    /// Mean seconds per successful photograph; none without a success.
    std::optional<double> mean_success_seconds;

    bool operator==(const BatchReportTotals&) const = default;
};

BatchReportTotals report_totals(const BatchReport& report);

/// The first line of a prompt that holds text, trimmed.
QString prompt_first_line(const QString& prompt);

/// A JPEG of `image` scaled to fit `max_side` pixels on its longer side (never enlarged);
/// empty when the file cannot be decoded.
QByteArray thumbnail_jpeg(const std::filesystem::path& image, int max_side = 160);

/// Thumbnails of one row, as JPEG bytes (empty when there is none).
struct RowThumbnails {
    QByteArray before;
    QByteArray after;
};

/// The report as CSV (UTF-8 with a byte-order mark, CRLF lines, a header line).
QByteArray report_csv(const BatchReport& report);

/// The report as one HTML page with the thumbnails embedded; `thumbnails` has one entry per row.
/// Each thumbnail links to its full-size file and a failure to its diagnostic folder, by
/// addresses relative to `page_dir` (the page's folder) wherever one exists, so the folders
/// can be moved or zipped together.
QByteArray report_html(const BatchReport& report, const std::vector<RowThumbnails>& thumbnails,
                       const std::filesystem::path& page_dir);

/// The address of `target` from a page in `page_dir`: relative, each part percent-encoded;
/// a file URL when no relative way exists (another drive).
QString relative_link(const std::filesystem::path& target, const std::filesystem::path& page_dir);

/// A report that could not be written; what() names the file.
class ReportWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ReportFiles {
    std::filesystem::path html;
    std::filesystem::path csv;
};

/// Makes the thumbnails and writes `batch_YYYYMMDD_HHMMSS.html` and `.csv` (the local time of
/// the batch's end; "_2", "_3" appended when a report of that second exists) into
/// `reports_dir`, created when missing. Each file is written whole or not at all. Blocking:
/// call it off the window's thread. Throws ReportWriteError.
ReportFiles write_batch_report(const BatchReport& report, const std::filesystem::path& reports_dir);

/// The newest report page in `reports_dir`, if any.
std::optional<std::filesystem::path> latest_report(const std::filesystem::path& reports_dir);

}  // namespace morvane
