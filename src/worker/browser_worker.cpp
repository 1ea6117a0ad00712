/*
 * Runs the worker thread's life: entry points called from other threads only set atomic flags and
 * push commands, and the loop on the worker thread pops them one at a time and carries them out.
 * Before each command it copies the mutex-guarded configuration and retries job ends the database
 * refused earlier. When no command arrives, it polls the browser so that driver events still get
 * through. Whichever way the loop ends, the same cleanup closes the browser, releases the database
 * and announces the shutdown.
 */
#include "worker/browser_worker.h"

#include <QEventLoop>
#include <QTimer>

#include "browser_manager/browser_manager.h"
#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chat_page_watch.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "config/runtime_paths.h"
#include "database/database.h"
#include "logger/logger.h"

namespace morvane {
namespace {

constexpr auto COMMAND_WAIT = std::chrono::milliseconds(100);
// Spent inside one idle poll; a command queued meanwhile is picked up only once the poll returns.
constexpr int IDLE_DRIVER_WAIT_MS = 50;
/// How long the worker's end waits for a busy database to take the job ends it kept.
constexpr auto KEPT_END_PATIENCE = std::chrono::seconds(30);

/// Lets the driver deliver this thread's events for `ms` without a page to wait on.
void pump_events(int ms) {
    // The thread's run never calls exec(), so without this nested loop events posted to this
    // thread would stay undelivered.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

QString status_text(LoginStatus status) {
    switch (status) {
        case LoginStatus::LOGIN_OK:
            return QStringLiteral("로그인 완료");
        case LoginStatus::LOGIN_REQUIRED:
            return QStringLiteral("로그인 필요");
        case LoginStatus::CAPTCHA_REQUIRED:
            return QStringLiteral("CAPTCHA 감지");
        case LoginStatus::SECURITY_REQUIRED:
            return QStringLiteral("보안 인증 필요");
        case LoginStatus::SELECTORS_FAILED:
            return QStringLiteral("웹 선택자 확인 실패");
    }
    // A value that none of the cases names gives a null string.
    return {};
}

QString browser_label(const QString& browser_type) {
    if (browser_type == QLatin1String("chrome")) return QStringLiteral("Google Chrome");
    if (browser_type == QLatin1String("msedge")) return QStringLiteral("Microsoft Edge");
    if (browser_type == QLatin1String("chromium")) return QStringLiteral("Playwright Chromium");
    return browser_type;
}

BrowserWorker::BrowserWorker(AppConfig config, std::filesystem::path runtime_root, QObject* parent)
    : QThread(parent),
      _shared_config(std::move(config)),
      _runtime_root(std::move(runtime_root)),
      _stages([this](const std::string& text, int progress) {
          // One stage change feeds two text signals, so the status line follows the stage without
          // a second call.
          const QString shown = QString::fromStdString(text);
          emit stageChanged(shown);
          emit statusChanged(shown);
          emit progressChanged(progress);
      }) {
    // A queued connection copies its arguments through the meta-type system, so the type is
    // registered before the thread can emit it.
    qRegisterMetaType<TableRowUpdate>();
    setObjectName(QStringLiteral("BrowserWorkerThread"));
}

BrowserWorker::~BrowserWorker() {
    // The thread uses this object's members, so they must outlive it. The wait has no time limit
    // and lasts until the running command returns and the cleanup is done.
    if (isRunning()) {
        shutdown();
        wait();
    }
}

void BrowserWorker::open_browser() {
    _queue.push({WorkerCommandType::OPEN, {}, {}});
}
void BrowserWorker::check_login() {
    _queue.push({WorkerCommandType::CHECK_LOGIN, {}, {}});
}
void BrowserWorker::close_browser() {
    // The fatal-event handler calls this too, from within the manager's callback; queuing the
    // close keeps the manager from being destroyed there.
    _queue.push({WorkerCommandType::CLOSE, {}, {}});
}

void BrowserWorker::test_single_image(const QString& path, const QString& prompt) {
    _queue.push({WorkerCommandType::TEST_SINGLE, path, prompt});
}

void BrowserWorker::cancel_current_test() {
    // Set before the push because a running photograph reads the flag, not the queue.
    _cancel_requested.store(true);
    _queue.push({WorkerCommandType::CANCEL, {}, {}});
}

void BrowserWorker::shutdown() {
    _cancel_requested.store(true);
    // Browser commands test only this flag, so the cancel flag alone would not interrupt an open
    // or a login check.
    _shutdown_requested.store(true);
    _queue.push({WorkerCommandType::SHUTDOWN, {}, {}});
}

void BrowserWorker::set_config(const AppConfig& config) {
    const std::lock_guard lock(_config_mutex);
    _shared_config = config;
}

AppConfig BrowserWorker::config() const {
    const std::lock_guard lock(_config_mutex);
    return _shared_config;
}

void BrowserWorker::run() {
    // An exception leaving run would terminate the process; caught here, it still leads to the
    // cleanup.
    try {
        _loop();
    } catch (const std::exception& failure) {
        logging::exception("Browser worker loop ended by a failure", failure, {.stage = "BROWSER_WORKER"});
    } catch (const AutomationInterruption& interruption) {
        logging::error("Browser worker loop ended by an interruption: " + interruption.message(),
                       {.stage = "BROWSER_WORKER"});
    } catch (...) {
        logging::error("Browser worker loop ended by an unknown failure", {.stage = "BROWSER_WORKER"});
    }
    _finish_loop();
}

void BrowserWorker::_loop() {
    // If opening or initializing the database throws, no command is handled and the thread goes
    // straight to its cleanup.
    _database = std::make_unique<Database>(_runtime_root / "data" / "morvane.db");
    _job_rows = std::make_unique<JobRows>(*_database);
    _database->initialize();
    for (;;) {
        const std::optional<WorkerCommand> command = _queue.pop(COMMAND_WAIT);
        if (!command) {
            _poll_browser_events();
            continue;
        }
        _config = config();
        // An end the database refused earlier is written before anything new is started.
        _job_rows->flush(std::chrono::milliseconds(0));
        // Handled here rather than in _handle, so no commandFinished follows a shutdown.
        if (command->type == WorkerCommandType::SHUTDOWN) {
            _close();
            return;
        }
        _handle(*command);
    }
}

void BrowserWorker::_handle(const WorkerCommand& command) {
    // A fatal event between commands also writes the outcome; without this, the next command would
    // report that old code as its own.
    _last_command_outcome.clear();
    switch (command.type) {
        case WorkerCommandType::OPEN:
            _open();
            break;
        case WorkerCommandType::CHECK_LOGIN:
            _check_login();
            break;
        case WorkerCommandType::CLOSE:
            _close();
            break;
        case WorkerCommandType::TEST_SINGLE:
            // toStdString yields UTF-8, which a path built directly from it would misread on
            // Windows under another code page.
            _test_single(paths::path_from_utf8(command.path.toStdString()), command.prompt.toStdString());
            break;
        case WorkerCommandType::CANCEL:
            // The flag has already done the stopping; this only reports it.
            emit statusChanged(QStringLiteral("현재 작업 중지 요청"));
            break;
        case WorkerCommandType::SHUTDOWN:
            break;
    }
    _update_running_state();
    emit commandFinished(QString::fromUtf8(to_string(command.type)), _last_command_outcome);
}

void BrowserWorker::_poll_browser_events() {
    if (!_manager || _photo_in_progress) return;
    if (!_manager->is_running()) {
        _update_running_state();
        return;
    }
    const std::shared_ptr<cdp::Page> page = _manager->get_page();
    try {
        if (page) {
            page->wait_for_timeout(IDLE_DRIVER_WAIT_MS);
        } else {
            pump_events(IDLE_DRIVER_WAIT_MS);
        }
    } catch (const cdp::TargetClosedError&) {
        // The tab went first; the browser's own end (or another tab) follows as an event,
        // so a closed browser is reported once, by the manager.
        pump_events(IDLE_DRIVER_WAIT_MS);
    } catch (const std::exception& failure) {
        // Asked again because the browser may have ended during the wait, and that end has its own
        // report.
        if (_manager && _manager->is_running()) _report_error("BROWSER_ERROR", failure.what());
    }
    _update_running_state();
}

void BrowserWorker::_update_running_state() {
    _browser_running.store(_manager && _manager->is_running());
}

void BrowserWorker::_finish_loop() {
    // Nothing the window or standard output reported as ended stays a running row: an end
    // the database still refused is given its last chance before the worker goes.
    if (_job_rows && _job_rows->has_kept_ends() && !_job_rows->flush(KEPT_END_PATIENCE)) {
        logging::error("[JOB_ROW_UNWRITTEN] the database stayed busy; the next start stops the job",
                       {.stage = "BROWSER_WORKER"});
    }
    // A shutdown command has already reset the manager; this closes a browser left open when an
    // exception ended the loop.
    if (_manager) {
        try {
            if (_manager->is_running()) _manager->close();
        } catch (const std::exception& failure) {
            logging::exception("Browser close at the end of the worker failed", failure,
                               {.stage = "BROWSER_WORKER"});
        }
    }
    _manager.reset();
    // The job rows hold on to the database, so they go first.
    _job_rows.reset();
    _database.reset();
    _browser_running.store(false);
    emit shutdownComplete();
}

}  // namespace morvane
