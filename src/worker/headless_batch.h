#pragma once
// The batch mode without a window: the same worker and run logic the window drives, with
// a line per photograph and a summary on standard output, and an exit status for scripts.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

#include "config/app_config.h"
#include "report/report_writer.h"
#include "worker/batch_ledger.h"
#include "worker/batch_run.h"
#include "worker/browser_worker.h"
#include "worker/prompt_files.h"

namespace morvane {

/// Exit statuses of the batch mode.
enum BatchExit : int {
    BATCH_EXIT_SUCCESS = 0,
    BATCH_EXIT_STARTUP_FAILED = 1,
    BATCH_EXIT_BAD_OPTIONS = 2,
    BATCH_EXIT_PHOTO_FAILED = 3,
    BATCH_EXIT_LOGIN_NOT_CONFIRMED = 4,
    BATCH_EXIT_INTERRUPTED = 130,
};

struct HeadlessBatchOptions {
    QString prompt;
    bool retry_failed = false;
    /// Wait out a usage limit and go on with the photograph that met it (else it ends STOPPED).
    bool wait_on_usage_limit = false;
    /// The worker's diagnostic lines on standard output even when it is no terminal.
    bool verbose = false;
};

/// Runs one batch on the thread's event loop (a QCoreApplication must exist) and returns
/// the exit status. `out` gets the photograph and summary lines, `err` the error lines.
int run_headless_batch(const AppConfig& config, const std::filesystem::path& runtime_root,
                       const HeadlessBatchOptions& options, std::ostream& out, std::ostream& err);

/// One headless run: start the worker, open the browser, check the login, run the batch,
/// shut down. Emits `finished` with the exit status once the worker has shut down.
class HeadlessBatch : public QObject {
    Q_OBJECT

  public:
    HeadlessBatch(const AppConfig& config, std::filesystem::path runtime_root, HeadlessBatchOptions options,
                  std::ostream& out, std::ostream& err);
    ~HeadlessBatch() override;

    void start();

  signals:
    void finished(int exit_status);

  private:
    void _on_command_finished(const QString& command, const QString& outcome);
    void _begin_batch();
    void _adopt_job_statuses();
    void _on_photo_started(const QString& file_name);
    void _on_photo_ended(const PhotographEnd& end, bool runs_again);
    void _on_batch_ended();
    /// Prints the photograph's line and counts its end.
    void _print_end(const PhotographEnd& end);
    /// The number of a photograph in the batch lines.
    int _number_of(const QString& file_name) const;
    /// Photographs whose last end was `status`.
    int _count(const QString& status) const;
    /// Photographs of the batch never started because it ended early.
    int _not_run() const;
    void _finish_when_done();
    void _stop(int exit_status);
    void _check_termination();
    void _print_progress();
    void _on_usage_limit_wait(const QDateTime& resume_at);
    void _on_report_written(const QString& page);
    /// Writes one line, its control characters escaped.
    static void _print(std::ostream& stream, const std::string& line);

    AppConfig _config;
    std::filesystem::path _runtime_root;
    HeadlessBatchOptions _options;
    std::ostream& _out;
    std::ostream& _err;
    std::unique_ptr<BrowserWorker> _worker;
    std::unique_ptr<BatchRun> _run;
    std::unique_ptr<BatchLedger> _ledger;
    std::unique_ptr<BatchReportWriter> _reports;
    QTimer _termination_timer;
    QTimer _progress_timer;

    int _seen_terminations = 0;
    std::optional<int> _exit_status;
    bool _batch_started = false;
    bool _batch_ended = false;
    bool _report_pending = false;  ///< the batch's report is being written
    QString _waiting_photo;        ///< the photograph a usage-limit wait will run again
    /// The end of a photograph the batch runs again, until it does or the batch ends first.
    std::optional<PhotographEnd> _held_end;
    int _total = 0;
    int _started = 0;                        ///< distinct photographs started
    std::map<QString, int> _numbers;         ///< file name -> its number in the batch lines
    std::map<QString, QString> _end_status;  ///< file name -> status of its last end
    QElapsedTimer _photo_clock;              ///< the running photograph's time, for the progress line
    QString _photo_name;
    QString _stage;
    int _progress = 0;
};

}  // namespace morvane
