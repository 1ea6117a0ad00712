#include "worker/headless_batch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/runtime_paths.h"
#include "database/database.h"
#include "error_detector/error_codes.h"
#include "logger/console.h"
#include "logger/logger.h"
#include "platform/console.h"
#include "platform/termination.h"
#include "worker/default_prompt.h"

namespace morvane {
namespace {

constexpr int TERMINATION_POLL_MS = 200;
constexpr int PROGRESS_INTERVAL_MS = 5000;
// Counts requests from the start of the program, not those after the first stop.
constexpr int FORCED_EXIT_REQUESTS = 3;

const logging::LogContext BATCH_LOG{.stage = "BATCH"};

// One decimal is kept: 12340 ms gives "12.3s".
std::string seconds_text(qint64 ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(ms) / 1000.0);
    return text;
}

/// A photograph's batch status as the database remembers it: FAILED and SUCCESS jobs keep
/// theirs, and a refusal by the service counts as failed, so only --retry-failed sends it
/// again; everything else (no job yet, stopped by the user, a limit or the browser,
/// interrupted) is pending again.
QString remembered_status(const JobRecord& job) {
    if (job.status == JobStatus::FAILED) return QStringLiteral("FAILED");
    if (job.status == JobStatus::SUCCESS) return QStringLiteral("SUCCESS");
    if (job.status == JobStatus::STOPPED && is_refusal(job.error_code.value_or("")))
        return QStringLiteral("FAILED");
    return QStringLiteral("PENDING");
}

/// Whether a command's outcome is a login status (else it is the code of an error).
bool is_login_status(const QString& outcome) {
    for (const char* status :
         {"LOGIN_OK", "LOGIN_REQUIRED", "CAPTCHA_REQUIRED", "SECURITY_REQUIRED", "SELECTORS_FAILED"}) {
        if (outcome == QLatin1String(status)) return true;
    }
    return false;
}

}  // namespace

int run_headless_batch(const AppConfig& config, const std::filesystem::path& runtime_root,
                       const HeadlessBatchOptions& options, std::ostream& out, std::ostream& err) {
    platform::install_termination_handler();
    // A caller reading a pipe gets the photograph lines and the summary; the log keeps the rest.
    logging::set_diagnostics_on_stdout(options.verbose || platform::stdout_is_terminal());
    HeadlessBatch batch(config, runtime_root, options, out, err);
    QEventLoop loop;
    int status = BATCH_EXIT_STARTUP_FAILED;
    QObject::connect(&batch, &HeadlessBatch::finished, &loop, [&](int exit_status) {
        status = exit_status;
        loop.quit();
    });
    QTimer::singleShot(0, &batch, &HeadlessBatch::start);
    loop.exec();
    return status;
}

HeadlessBatch::HeadlessBatch(const AppConfig& config, std::filesystem::path runtime_root,
                             HeadlessBatchOptions options, std::ostream& out, std::ostream& err)
    : _config(config),
      _runtime_root(std::move(runtime_root)),
      _options(std::move(options)),
      _out(out),
      _err(err),
      _worker(std::make_unique<BrowserWorker>(config, _runtime_root)),
      _run(std::make_unique<BatchRun>()),
      _ledger(std::make_unique<BatchLedger>(*_run)),
      _reports(std::make_unique<BatchReportWriter>()) {
    connect_batch_run(*_run, *_worker);
    _run->set_prompt(_options.prompt);
    // Unattended retries and pauses stay the window's; only the limit wait is asked for here.
    BatchPolicy policy = batch_policy(config);
    policy.pause_on_session_failure = false;
    policy.retry_passes = 0;
    policy.resume_after_usage_limit = _options.wait_on_usage_limit;
    _run->set_policy(policy);
    connect(_run.get(), &BatchRun::usageLimitWaitStarted, this, &HeadlessBatch::_on_usage_limit_wait);
    // Why the batch ended before its last photograph (a limit that lifts too late, say).
    connect(_run.get(), &BatchRun::batchPaused, this, [this](const QString&, const QString& advice) {
        _print(_err, "error: " + advice.toStdString());
    });
    connect(_ledger.get(), &BatchLedger::batchFinished, this, [this](const BatchReport& report) {
        _report_pending = true;
        _reports->write(report, _config.output_dir / "reports");
    });
    connect(_reports.get(), &BatchReportWriter::written, this, &HeadlessBatch::_on_report_written);
    connect(_reports.get(), &BatchReportWriter::failed, this, [this](const QString& message) {
        _print(_err, "error: " + message.toStdString());
        _on_report_written({});
    });
    connect(_worker.get(), &BrowserWorker::commandFinished, this, &HeadlessBatch::_on_command_finished);
    connect(_worker.get(), &BrowserWorker::errorOccurred, this,
            [this](const QString& line) { _print(_err, "error: " + line.toStdString()); });
    connect(_worker.get(), &BrowserWorker::singleTestStarted, this, &HeadlessBatch::_on_photo_started);
    connect(_run.get(), &BatchRun::photographEnded, this, &HeadlessBatch::_on_photo_ended);
    connect(_worker.get(), &BrowserWorker::stageChanged, this,
            [this](const QString& stage) { _stage = stage; });
    connect(_worker.get(), &BrowserWorker::progressChanged, this,
            [this](int progress) { _progress = progress; });
    connect(_worker.get(), &BrowserWorker::shutdownComplete, this, [this] {
        _worker->wait();
        if (!_exit_status) _exit_status = BATCH_EXIT_STARTUP_FAILED;
        if (_batch_started) {
            _print(_out, "batch: total=" + std::to_string(_total) +
                             " success=" + std::to_string(_count(QStringLiteral("SUCCESS"))) +
                             " failed=" + std::to_string(_count(QStringLiteral("FAILED"))) +
                             " stopped=" + std::to_string(_count(QStringLiteral("STOPPED"))) +
                             " not_run=" + std::to_string(_not_run()));
        }
        emit finished(*_exit_status);
    });
    connect(_run.get(), &BatchRun::batchStarted, this,
            [this] { _total = static_cast<int>(_run->queue().size()); });
    connect(_run.get(), &BatchRun::photographLeftOut, this, [this](const QString&, const QString& reason) {
        --_total;
        _print(_err, "left out of this run: " + reason.toStdString());
    });
    connect(_run.get(), &BatchRun::batchEnded, this, &HeadlessBatch::_on_batch_ended);
    connect(&_termination_timer, &QTimer::timeout, this, &HeadlessBatch::_check_termination);
    connect(&_progress_timer, &QTimer::timeout, this, &HeadlessBatch::_print_progress);
}

HeadlessBatch::~HeadlessBatch() = default;

void HeadlessBatch::start() {
    _termination_timer.start(TERMINATION_POLL_MS);
    _run->set_source_completion(source_completion(_config, _runtime_root));
    if (!_run->refresh(_config.input_dir)) {
        _print(_err, "error: " + _run->last_shown_error().toStdString());
        _exit_status = BATCH_EXIT_STARTUP_FAILED;
    }
    for (const LeftOutFile& file : _run->left_out()) _print(_err, "left out of this run: " + file.reason);
    if (!_exit_status) {
        try {
            _adopt_job_statuses();
        } catch (const std::exception& failure) {
            _print(_err, std::string("error: ") + failure.what());
            _exit_status = BATCH_EXIT_STARTUP_FAILED;
        }
    }
    _worker->start();
    if (_exit_status) {
        _worker->shutdown();
        return;
    }
    const BatchCounts counts = _run->counts();
    if ((_options.retry_failed ? counts.failed : counts.pending) == 0) {
        // Nothing to run: the summary says so, and no browser is started for it.
        _batch_started = true;
        _stop(BATCH_EXIT_SUCCESS);
        return;
    }
    _worker->open_browser();
}

void HeadlessBatch::_on_command_finished(const QString& command, const QString& outcome) {
    if (_exit_status || _batch_started) return;
    if (command == QLatin1String("OPEN")) {
        if (!_worker->browser_running()) {
            _print(_err, "browser: " + outcome.toStdString());
            _stop(BATCH_EXIT_STARTUP_FAILED);
            return;
        }
        if (!is_login_status(outcome)) {
            // The start page did not open (its error line names the address): no login
            // check can tell more, and logging in by hand would not help.
            _stop(BATCH_EXIT_STARTUP_FAILED);
            return;
        }
        _worker->check_login();
    } else if (command == QLatin1String("CHECK_LOGIN")) {
        if (outcome == QLatin1String("LOGIN_OK")) {
            _begin_batch();
        } else if (is_login_status(outcome)) {
            _print(_out, outcome.toStdString());
            _stop(BATCH_EXIT_LOGIN_NOT_CONFIRMED);
        } else {
            _print(_err, "login check: " + outcome.toStdString());
            _stop(BATCH_EXIT_STARTUP_FAILED);
        }
    }
}

void HeadlessBatch::_adopt_job_statuses() {
    const Database database(_runtime_root / "data" / "morvane.db");
    std::map<std::int64_t, JobRecord> statuses;
    for (JobRecord& job : database.list_jobs()) statuses.emplace(job.id, std::move(job));
    for (const ImageFile& file : _run->files()) {
        const auto job_id = database.find_job_id(file.size, file.sha256);
        if (!job_id) continue;
        if (const auto status = statuses.find(*job_id); status != statuses.end()) {
            _run->set_batch_status(QString::fromStdString(paths::utf8_string(file.path.filename())),
                                   remembered_status(status->second));
        }
    }
}

void HeadlessBatch::_begin_batch() {
    _batch_started = true;
    const int interval = _config.batch_task_interval_seconds;
    const bool started = _options.retry_failed ? _run->retry_failed(interval) : _run->start_all(interval);
    if (!started) {
        _stop(BATCH_EXIT_SUCCESS);
        return;
    }
    if (platform::stdout_is_terminal() && !_batch_ended) _progress_timer.start(PROGRESS_INTERVAL_MS);
}

void HeadlessBatch::_on_photo_started(const QString& file_name) {
    // A photograph run again (after a usage-limit wait or a reopened browser) keeps its number.
    if (_numbers.try_emplace(file_name, static_cast<int>(_numbers.size()) + 1).second) ++_started;
    _photo_name = file_name;
    _photo_clock.start();
}

void HeadlessBatch::_on_photo_ended(const PhotographEnd& end, bool runs_again) {
    _photo_clock.invalidate();
    if (runs_again && is_usage_limit(end.code)) {
        // Not an end yet: the same photograph runs again under its number once the limit lifts.
        _held_end = end;
        return;
    }
    _held_end.reset();
    _print_end(end);
}

void HeadlessBatch::_on_batch_ended() {
    // A photograph the batch meant to run again, but did not: its last end stands.
    if (_held_end) _print_end(*std::exchange(_held_end, std::nullopt));
    _batch_ended = true;
    _finish_when_done();
}

void HeadlessBatch::_print_end(const PhotographEnd& end) {
    // A refusal is the photograph's own failure: counted with the failed, as it is retried.
    const bool refused = end.status == QLatin1String("STOPPED") && is_refusal(end.code.toStdString());
    _end_status[end.source_name] = refused ? QStringLiteral("FAILED") : end.status;
    const QString outcome = end.succeeded() ? end.result_path : end.code;
    _print(_out, "[" + std::to_string(_number_of(end.source_name)) + "/" + std::to_string(_total) + "] " +
                     end.source_name.toStdString() + " " + end.status.toStdString() + " " +
                     outcome.toStdString() + " " + seconds_text(static_cast<qint64>(end.seconds * 1000.0)));
}

int HeadlessBatch::_number_of(const QString& file_name) const {
    const auto number = _numbers.find(file_name);
    return number == _numbers.end() ? _started : number->second;
}

int HeadlessBatch::_count(const QString& status) const {
    return static_cast<int>(std::count_if(_end_status.begin(), _end_status.end(),
                                          [&](const auto& entry) { return entry.second == status; }));
}

int HeadlessBatch::_not_run() const {
    return std::max(0, _total - static_cast<int>(_numbers.size()));
}

void HeadlessBatch::_finish_when_done() {
    if (!_batch_ended || _exit_status) return;
    if (_ledger->recording() || _report_pending) return;  // its report comes first
    _progress_timer.stop();
    const bool all_succeeded =
        _count(QStringLiteral("FAILED")) == 0 && _count(QStringLiteral("STOPPED")) == 0 && _not_run() == 0;
    _stop(_seen_terminations > 0 ? BATCH_EXIT_INTERRUPTED
                                 : (all_succeeded ? BATCH_EXIT_SUCCESS : BATCH_EXIT_PHOTO_FAILED));
}

void HeadlessBatch::_stop(int exit_status) {
    // The first status wins, so a later call cannot hide the original reason.
    if (!_exit_status) _exit_status = exit_status;
    logging::info("Batch mode ends with exit status " + std::to_string(*_exit_status), BATCH_LOG);
    _worker->shutdown();
}

void HeadlessBatch::_check_termination() {
    const int requests = platform::termination_requests();
    if (requests == _seen_terminations) return;
    const bool first = _seen_terminations == 0;
    _seen_terminations = requests;
    logging::warning("Termination requested; stopping the batch", BATCH_LOG);
    if (first && _batch_started && !_batch_ended) {
        // As the stop button: the photograph ends STOPPED and stays in the input folder,
        // and nothing more starts, even when it was just finishing.
        _run->end_batch(BatchEndReason::INTERRUPTED);
        return;
    }
    if (requests >= FORCED_EXIT_REQUESTS) {
        // The worker did not get to its shutdown (a call that does not return): the user
        // asked three times, so the program ends now; the next start recovers the job.
        logging::error("Termination requested again; ending at once", BATCH_LOG);
        platform::restore_console_output();
        std::_Exit(BATCH_EXIT_INTERRUPTED);
    }
    _exit_status = BATCH_EXIT_INTERRUPTED;
    _worker->shutdown();
}

void HeadlessBatch::_on_usage_limit_wait(const QDateTime& resume_at) {
    _waiting_photo = _photo_name;
    _print(_out, "[" + std::to_string(_number_of(_photo_name)) + "/" + std::to_string(_total) + "] " +
                     _photo_name.toStdString() + " USAGE_LIMIT_REACHED waiting until " +
                     resume_at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() +
                     " (" + std::to_string(_run->usage_limit_waits()) + "/" +
                     std::to_string(_run->policy().usage_limit_max_waits) + ")");
}

void HeadlessBatch::_on_report_written(const QString& page) {
    _report_pending = false;
    // Standard output keeps to the photograph lines and the summary, which callers parse.
    if (!page.isEmpty()) _print(_err, "report: " + page.toStdString());
    _finish_when_done();
}

void HeadlessBatch::_print_progress() {
    if (_run->usage_limit_wait_active()) {
        _print(_out, "  [" + std::to_string(_number_of(_waiting_photo)) + "/" + std::to_string(_total) +
                         "] " + _waiting_photo.toStdString() + ": " +
                         usage_limit_wait_text(_run->usage_limit_remaining_seconds()).toStdString() + " " +
                         estimate_fields(_run->estimate()));
        return;
    }
    if (!_photo_clock.isValid()) return;
    _print(_out, "  [" + std::to_string(_number_of(_photo_name)) + "/" + std::to_string(_total) + "] " +
                     _photo_name.toStdString() + ": " + _stage.toStdString() + " " +
                     std::to_string(_progress) + "% " + seconds_text(_photo_clock.elapsed()) + " " +
                     estimate_fields(_run->estimate()));
}

void HeadlessBatch::_print(std::ostream& stream, const std::string& line) {
    // A name may hold any character: none may end the line early or reach the terminal raw.
    stream << logging::terminal_safe(line) << std::endl;
}

}  // namespace morvane
