/*
 * Builds the main window and joins three parties by signals: the browser worker, the batch run
 * logic and the widgets. A click reaches on_command, which asks the worker through a signal, calls
 * the run or acts itself; the answers come back through the connections made at construction and
 * end in the status group, table, preview and detail log. The connect functions rely on objects
 * made before them, so the order of construction counts. Folders and batch settings are read from
 * the window's configuration when they are needed. Closing takes two passes while the worker runs:
 * the first asks it to shut down, the second is accepted.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "config/runtime_paths.h"
#include "logger/logger.h"
#include "path_text/path_text.h"
#include "platform/platform.h"
#include "ui/detail_log.h"
#include "ui/file_table.h"
#include "ui/history_page.h"
#include "ui/preview_pane.h"
#include "ui/redo_request.h"
#include "ui/run_status.h"
#include "ui/saved_prompts_bar.h"
#include "ui/settings_group.h"
#include "ui/status_group.h"
#include "ui/tray_notifier.h"
#include "ui/window_state.h"
#include "worker/batch_notices.h"
#include "worker/default_prompt.h"

namespace morvane::ui {
namespace {

/// The window's size where the screen has room for it.
constexpr QSize DEFAULT_SIZE{1280, 820};

}  // namespace

// Order matters here: build_work_page sets the widget pointers that the later steps use, the
// worker must exist before connect_worker, and the first refresh waits until the table listens to
// the run.
MainWindow::MainWindow(AppConfig config, WorkerThread worker_thread, QWidget* parent)
    : QMainWindow(parent), _config(std::move(config)), _folder_opener(&platform::open_in_file_manager) {
    _run = new BatchRun(this);
    _elapsed_timer.setInterval(1000);
    connect(&_elapsed_timer, &QTimer::timeout, this, &MainWindow::update_elapsed);

    setWindowTitle(QStringLiteral("Morvane"));
    _tabs = new QTabWidget(this);
    _tabs->addTab(build_work_page(), QStringLiteral("작업 화면"));
    _history = new HistoryPage(Database(paths::database_path()), _config.completed_dir, this);
    _tabs->addTab(_history, QStringLiteral("작업 기록"));
    connect(_history, &HistoryPage::redoRequested, this, &MainWindow::redo);
    // redo asks through this function, so whatever is stored here decides. Closing the dialog with
    // Escape is not a Yes and leaves the jobs alone.
    _redo_confirmer = [this](const QString& question) {
        return QMessageBox::question(this, QStringLiteral("다시 생성"), question) == QMessageBox::Yes;
    };
    _log = new DetailLog(this);
    _tabs->addTab(_log, QStringLiteral("상세 로그"));
    setCentralWidget(_tabs);

    // build_work_page has switched every command off. These three are opened by hand so that the
    // window is usable before a browser runs.
    for (const Command command : {Command::OpenBrowser, Command::RefreshPhotos, Command::Exit}) {
        _work->button(command)->setEnabled(true);
    }

    _worker = new BrowserWorker(_config, paths::runtime_root(), this);
    _settings->set_browser_running_query([worker = _worker] { return worker->browser_running(); });
    // connect_commands comes last because loading the saved prompts can already report a problem
    // through the run, and connect_run is what ties the run's errorShown to this window.
    connect_worker();
    connect_run();
    connect_reports();
    connect_commands();
    // Without Start the window is fully wired but the worker is not started here; closeEvent then
    // accepts at once unless a batch needs its question, since there is no running worker to wait
    // for.
    if (worker_thread == WorkerThread::Start) _worker->start();

    statusBar()->showMessage(QStringLiteral("준비"));
    refresh_files();
    restore_layout();
}

// Puts back what save_layout stored. Qt's restoreState refuses an empty state and leaves a
// splitter as it was built, so a first start needs no special case for the splitters; only the
// geometry has a fallback of its own.
void MainWindow::restore_layout() {
    const WindowLayoutState state = load_window_state(window_state_file(paths::runtime_root()));
    _settings->show_advanced(state.advanced_open);
    _main_splitter->restoreState(state.main_splitter);
    _table_splitter->restoreState(state.table_splitter);
    _table->restore_columns(state.table_header);
    // A remembered geometry is put back on a screen that can show it (Qt moves and shrinks it).
    if (!state.geometry.isEmpty() && restoreGeometry(state.geometry)) return;
    // Falls back from the window's screen to the primary one, and below to a fixed rectangle, so
    // that initial_placement has an area to work with even when no screen is reported.
    const QScreen* shown_on = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const WindowPlacement placement = initial_placement(
        shown_on != nullptr ? shown_on->availableGeometry() : QRect(0, 0, 1280, 820), DEFAULT_SIZE);
    if (placement.maximised) {
        // The geometry is set before maximising so that the window has a normal size and place to
        // return to. The flag is added with an OR, which keeps the other window states.
        setGeometry(placement.geometry);
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        resize(placement.geometry.size());
        // move places the window's frame, whereas setGeometry places the area inside it; this way
        // the title bar is part of what is put at the chosen corner.
        move(placement.geometry.topLeft());
    }
}

void MainWindow::save_layout() const {
    // The values are matched to WindowLayoutState by position. The geometry and both splitter
    // states are all QByteArray, so exchanging them would still compile and restore the wrong
    // part.
    save_window_state(window_state_file(paths::runtime_root()),
                      {saveGeometry(), _main_splitter->saveState(), _table_splitter->saveState(),
                       _table->columns_to_remember(), _settings->advanced_open()});
}

MainWindow::~MainWindow() = default;

// Creates the widgets of the first tab and returns their outer splitter: settings and commands
// above, status, table and preview below. Apart from the scrolling, nothing is connected here; the
// connect functions do that later through the members set here.
QWidget* MainWindow::build_work_page() {
    _main_splitter = new QSplitter(Qt::Vertical, this);
    _main_splitter->setObjectName("main_splitter");
    _main_splitter->setChildrenCollapsible(false);

    auto* upper = new QWidget(_main_splitter);
    auto* upper_layout = new QHBoxLayout(upper);
    upper_layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(upper);
    scroll->setObjectName("settings_scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _settings = new SettingsGroup(_config, scroll);
    scroll->setWidget(_settings);
    // The everyday settings are always in sight; "고급 설정", when open, scrolls below them.
    scroll->setMinimumHeight(_settings->minimumSizeHint().height());
    // Opened, "고급 설정" comes into sight from its title down, once its rows are laid out.
    connect(_settings, &SettingsGroup::advancedOpened, scroll, [scroll](int top) {
        // A zero timer fires once control is back in the event loop. Set at once, the value could
        // be cut to the scroll bar's old maximum, which still belongs to the closed, shorter
        // contents.
        QTimer::singleShot(0, scroll, [scroll, top] { scroll->verticalScrollBar()->setValue(top); });
    });
    _work = new WorkGroup(upper);
    // The cast relies on the Command values running from 0 to COMMAND_COUNT - 1 without gaps; a
    // command outside that range would not be switched off here.
    for (int index = 0; index < COMMAND_COUNT; ++index)
        _work->set_enabled(static_cast<Command>(index), false);
    // The function copies the _work pointer now, so WorkGroup must be created first. The prompt
    // itself is read only when the function is called.
    _saved_prompts = new SavedPromptsBar(saved_prompts_file(paths::runtime_root()),
                                         [work = _work] { return work->prompt(); });
    _work->add_beside_prompt_label(_saved_prompts);
    upper_layout->addWidget(scroll, 1);
    upper_layout->addWidget(_work, 1);

    auto* lower = new QWidget(_main_splitter);
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    _status = new StatusGroup(lower);
    _table_splitter = new QSplitter(Qt::Horizontal, lower);
    _table_splitter->setObjectName("table_splitter");
    _table_splitter->setChildrenCollapsible(false);
    _table = new FileTable(_table_splitter);
    _preview = new PreviewPane(_table_splitter);
    _preview->setObjectName("preview_pane");
    _preview->show_redo_button();
    _table_redo = new QAction(QStringLiteral("다시 생성"), _table);
    _table_redo->setObjectName("table_redo");
    _table_redo->setEnabled(false);
    _table->addAction(_table_redo);
    // With this policy Qt builds the right-click menu from the table's own actions, which is how
    // _table_redo gets there without any menu code.
    _table->setContextMenuPolicy(Qt::ActionsContextMenu);
    _table_splitter->addWidget(_table);
    _table_splitter->addWidget(_preview);
    _table_splitter->setStretchFactor(0, 3);
    _table_splitter->setStretchFactor(1, 1);
    lower_layout->addWidget(_status);
    lower_layout->addWidget(_table_splitter, 1);

    _main_splitter->addWidget(upper);
    _main_splitter->addWidget(lower);
    // Factor 0 above and 1 below: when the window grows, the extra height goes to the table and
    // preview, while the settings and commands keep theirs.
    _main_splitter->setStretchFactor(0, 0);
    _main_splitter->setStretchFactor(1, 1);
    return _main_splitter;
}

// Qt calls the slots of one signal in the order they were connected, so moving lines within this
// method can change behaviour even though each still compiles.
void MainWindow::connect_worker() {
    BrowserWorker* worker = _worker;
    connect(this, &MainWindow::openBrowserRequested, worker, [worker] { worker->open_browser(); });
    connect(this, &MainWindow::checkLoginRequested, worker, [worker] { worker->check_login(); });
    connect(this, &MainWindow::closeBrowserRequested, worker, [worker] { worker->close_browser(); });

    // The window's own reactions run before the run logic's, which ends each with an evaluation.
    connect(worker, &BrowserWorker::detailLogChanged, this,
            [this](const QString& line) { _log->append_entry(line); });
    connect(worker, &BrowserWorker::progressChanged, this,
            [this](int value) { _status->set_progress(value); });
    connect(worker, &BrowserWorker::currentFileChanged, this,
            [this](const QString& name) { _status->set(StatusField::CurrentFile, name); });
    connect(worker, &BrowserWorker::browserOpened, this, &MainWindow::on_browser_opened);
    connect(worker, &BrowserWorker::browserClosed, this, &MainWindow::on_browser_closed);
    connect(worker, &BrowserWorker::singleTestStarted, this, &MainWindow::on_photograph_started);
    // Success clears the last error before the common ending. Stop and failure go straight to
    // on_photograph_ended, so an error line already shown is not cleared here.
    connect(worker, &BrowserWorker::singleTestCompleted, this, [this](const QString& name) {
        _status->set(StatusField::CurrentFile, name);
        _status->set(StatusField::LastError, QStringLiteral("-"));
        on_photograph_ended();
    });
    connect(worker, &BrowserWorker::singleTestStopped, this, &MainWindow::on_photograph_ended);
    connect(worker, &BrowserWorker::singleTestFailed, this, &MainWindow::on_photograph_ended);
    connect(worker, &BrowserWorker::shutdownComplete, this, &MainWindow::on_shutdown_complete);
    // A stage is followed by the same text as a status: the detail log takes it from the status only.
    connect(worker, &BrowserWorker::stageChanged, this, [this] { _stage_arriving = true; });
    // Must stay between the two stageChanged connections: the flag goes up first, whatever the run
    // logic shows in response arrives while it is up, and on_stage_shown follows last.
    connect_batch_run(*_run, *worker);
    connect(worker, &BrowserWorker::stageChanged, this, &MainWindow::on_stage_shown);
}

void MainWindow::connect_run() {
    // promptChanged reports later edits only, so the prompt already in the box has to be handed
    // over once by hand.
    _run->set_prompt(_work->prompt());
    // The lambda remembers between calls whether there was a prompt. Going from empty to "a" flips
    // had_prompt and evaluates the controls; going on to "ab" only passes the new text to the run.
    connect(_work, &WorkGroup::promptChanged, this, [this, had_prompt = _work->has_prompt()]() mutable {
        _run->set_prompt(_work->prompt());
        // Only a prompt that appears or vanishes changes a rule; typing alone logs nothing.
        if (_work->has_prompt() == had_prompt) return;
        had_prompt = !had_prompt;
        evaluate_controls(QStringLiteral("selection_changed"));
    });
    // The window shows the photograph as started before the request goes out. The worker's
    // singleTestStarted leads to the same method, so on_photograph_started has to bear being
    // called twice for one photograph.
    connect(_run, &BatchRun::testSingleRequested, this, [this](const QString& path, const QString& prompt) {
        on_photograph_started(QFileInfo(path).fileName());
        emit testSingleRequested(path, prompt);
    });
    connect(_run, &BatchRun::cancelTestRequested, this, &MainWindow::cancelTestRequested);
    connect(_run, &BatchRun::rowsReset, this, [this] { _table->show_rows(_run->rows()); });
    // The row number is used as an index without a check, so the run may only report rows that its
    // current rows() holds.
    connect(_run, &BatchRun::rowChanged, this,
            [this](int row) { _table->show_row(row, _run->rows()[static_cast<std::size_t>(row)]); });
    connect(_run, &BatchRun::countsChanged, this, &MainWindow::on_counts_changed);
    connect(_run, &BatchRun::controlsChanged, this, &MainWindow::evaluate_controls);
    connect(_run, &BatchRun::statusShown, this, &MainWindow::show_status);
    connect(_run, &BatchRun::errorShown, this, &MainWindow::show_error_line);
    connect(_run, &BatchRun::intervalWaitChanged, this, &MainWindow::show_interval_wait);
    connect(_run, &BatchRun::intervalRemainingChanged, this, &MainWindow::show_interval_wait);
    connect(_run, &BatchRun::usageLimitWaitChanged, this, &MainWindow::show_usage_limit_wait);
    // _batch_paused is lowered by a new batch here or by any command in on_command, and raised
    // only when the run reports the pause.
    connect(_run, &BatchRun::batchStarted, this, [this] { _batch_paused = false; });
    connect(_run, &BatchRun::batchPaused, this, [this] {
        _batch_paused = true;
        show_now(batch_paused_status());
    });
    connect(_preview, &PreviewPane::redoRequested, this, &MainWindow::redo_selected_rows);
    connect(_table_redo, &QAction::triggered, this, &MainWindow::redo_selected_rows);
    // Redo works on the whole selection, which can change while the current cell stays put, as
    // when all rows are selected. The preview shows one row and follows the current cell instead.
    connect(_table, &QTableWidget::itemSelectionChanged, this, &MainWindow::update_work_redo);
    connect(_table, &QTableWidget::currentCellChanged, this, [this] {
        evaluate_controls(QStringLiteral("selection_changed"));
        show_preview();
    });
    // A second listener on rowChanged, called after the table has been updated. When row 5
    // finishes while row 2 is selected, the preview is left alone.
    connect(_run, &BatchRun::rowChanged, this, [this](int row) {
        if (_table->selected_row(static_cast<int>(_run->rows().size())) == row) show_preview();
    });
    connect(_settings, &SettingsGroup::statusMessage, this, &MainWindow::show_status);
    connect(_settings, &SettingsGroup::errorReported, this,
            [this](const QString& text) { _run->show_error(text); });
    connect(_settings, &SettingsGroup::inputFolderChanged, this, &MainWindow::refresh_files);
    connect(_settings, &SettingsGroup::configChanged, this, &MainWindow::config_changed);
}

void MainWindow::connect_reports() {
    _ledger = new BatchLedger(*_run, this);
    _reports = new BatchReportWriter(this);
    _tray = new TrayNotifier(this);
    _notifier = _tray;
    // The condition is tested against the notifier in use, so the tray's connections can stay in
    // place and fall quiet once set_notifier names another. It also reads the setting afresh, so a
    // change needs no new connection.
    connect_batch_notices(*_run, *_ledger, *_tray,
                          [this] { return _notifier == _tray && _config.notify_on_batch_events; });
    connect(_ledger, &BatchLedger::batchFinished, this,
            [this](const BatchReport& report) { _reports->write(report, _config.output_dir / "reports"); });
    connect(_reports, &BatchReportWriter::written, this, [this](const QString& page) {
        _latest_report = path_text::from_qstring(page);
        _work->set_enabled(Command::OpenReport, true);
        _log->append_entry(QStringLiteral("일괄 작업 보고서: ") + page);
    });
    connect(_reports, &BatchReportWriter::failed, this, [this](const QString& message) {
        _log->append_entry(QStringLiteral("보고서를 쓰지 못했습니다: ") + message);
    });
    // Looks for a report left by an earlier run, so the newest one can be opened before any batch
    // has finished in this session.
    _latest_report = morvane::latest_report(_config.output_dir / "reports");
    _work->set_enabled(Command::OpenReport, _latest_report.has_value());
}

// Adds connections for the new notifier without removing the tray's; the conditions decide which
// one speaks. The notifier is kept by address and not owned, so it must outlive its use by this
// window.
void MainWindow::set_notifier(BatchNotifier& notifier) {
    _notifier = &notifier;
    connect_batch_notices(*_run, *_ledger, notifier, [this, &notifier] {
        return _notifier == &notifier && _config.notify_on_batch_events;
    });
}

void MainWindow::open_report() {
    if (!_latest_report) return;
    const bool opened = _folder_opener(*_latest_report);
    const std::string line = "[REPORT_OPEN] path=" + path_text::to_utf8(*_latest_report) +
                             " result=" + (opened ? "SUCCESS" : "FAILED");
    if (opened) {
        logging::info(line);
    } else {
        logging::warning(line);
    }
}

void MainWindow::connect_commands() {
    connect(_work, &WorkGroup::commandClicked, this, &MainWindow::on_command);
    connect(_saved_prompts, &SavedPromptsBar::promptChosen, _work, &WorkGroup::set_prompt);
    connect(_saved_prompts, &SavedPromptsBar::errorOccurred, _run, &BatchRun::show_error);
    if (const std::optional<QString> problem = _saved_prompts->load()) _run->show_error(*problem);
}

// Carries out one command. Requests to the worker only leave as signals here; their outcome
// arrives later through connect_worker.
void MainWindow::on_command(Command command) {
    // What the user does now is what the status tells from here on.
    _batch_paused = false;
    switch (command) {
        case Command::OpenBrowser:
            // Switched off before the request is sent, so a quick second click cannot ask for
            // another browser while the first is starting.
            _work->set_enabled(Command::OpenBrowser, false);
            show_status(QStringLiteral("브라우저 시작 중"));
            emit openBrowserRequested();
            break;
        case Command::CheckLogin:
            emit checkLoginRequested();
            break;
        case Command::TestSelected:
            // The number of files bounds the row, so start_single gets an index only for a
            // photograph in the list; otherwise the user sees an error line.
            if (const auto row = _table->selected_row(static_cast<int>(_run->files().size()))) {
                _run->start_single(*row);
            } else {
                _run->show_error(QStringLiteral("선택한 사진이 없습니다."));
            }
            break;
        case Command::Stop:
            _run->cancel();
            break;
        case Command::Exit:
            // Goes through closeEvent, so this button asks the same question during a batch as the
            // window's own close button.
            close();
            break;
        case Command::CloseBrowser:
            emit closeBrowserRequested();
            break;
        case Command::RefreshPhotos:
            refresh_files();
            break;
        case Command::StartAll:
            // The policy and interval are taken from the configuration at each start, so settings
            // changed since the last batch apply to this one. RetryFailed does the same.
            _run->set_policy(batch_policy(_config));
            _run->start_all(_config.batch_task_interval_seconds);
            break;
        case Command::Pause:
            _run->toggle_pause();
            break;
        case Command::RetryFailed:
            _run->set_policy(batch_policy(_config));
            _run->retry_failed(_config.batch_task_interval_seconds);
            break;
        case Command::OpenLogFolder:
            open_folder("logs", paths::log_directory());
            break;
        case Command::OpenInputFolder:
            open_folder("input", _config.input_dir);
            break;
        case Command::OpenResultFolder:
            open_folder("result", _config.output_dir);
            break;
        case Command::OpenCompletedFolder:
            open_folder("completed", _config.completed_dir);
            break;
        case Command::OpenFailedFolder:
            open_folder("failed", _config.failed_dir);
            break;
        case Command::OpenReport:
            open_report();
            break;
    }
}

void MainWindow::open_folder(const std::string& kind, const std::filesystem::path& folder) {
    // The ui:: prefix is needed: inside the class the plain name would find this method and hide
    // the free function of the same name.
    const FolderOpenReport report = ui::open_folder(kind, folder, _folder_opener);
    if (report.opened) {
        logging::info(report.log_line());
    } else {
        logging::warning(report.log_line());
    }
}

// The completion rule is handed over before the scan so that the run has the current one. When
// refresh returns false, the stage and the status bar keep their texts.
void MainWindow::refresh_files() {
    _run->set_source_completion(source_completion(_config));
    if (_run->refresh(_config.input_dir)) {
        _status->set(StatusField::Stage, QStringLiteral("준비"));
        evaluate_controls(QStringLiteral("photo_refresh_completed"));
        statusBar()->showMessage(QStringLiteral("사진 %1개를 찾았습니다.").arg(_run->files().size()));
    }
}

void MainWindow::redo(const std::vector<std::int64_t>& job_ids) {
    // Files move and jobs change: never under a photograph or a batch.
    if (_run->photograph_running() || _run->batch_active() || job_ids.empty()) return;
    // Asked before the database or a file is touched, so a refusal leaves everything as it was.
    if (!_redo_confirmer(redo_question(static_cast<int>(job_ids.size())))) return;
    const std::vector<RedoOutcome> outcomes =
        redo_jobs(Database(paths::database_path()), redo_folders(_config), job_ids);
    for (const RedoOutcome& outcome : outcomes) {
        // A name this run already finished runs again at the next full start.
        if (outcome.result == RedoResult::REQUESTED)
            _run->set_batch_status(path_text::to_qstring(outcome.source.filename()),
                                   QStringLiteral("PENDING"));
    }
    const QStringList problems = redo_problems(outcomes);
    for (const QString& line : problems) _log->append_entry(line);
    // The list is read again because the redo may have moved files, and the history because jobs
    // may have changed. The summary comes after both, since the refresh writes status texts of its
    // own.
    refresh_files();
    _history->reload();
    show_status(redo_summary(outcomes));
    // Each problem is in the detail log, but the error line has room for one: with two problems,
    // both are logged and the first is shown.
    if (!problems.isEmpty()) _run->show_error(problems.front());
}

// The worker and the history page were given their values at construction, so they must be told of
// a change. The window's own methods read _config when they run.
void MainWindow::config_changed() {
    _worker->set_config(_config);
    _history->set_completed_dir(_config.completed_dir);
}

// With a worker running, the first close is refused and starts the shutdown; on_shutdown_complete
// then sets _closing_allowed and closes again, and that pass saves the layout and is accepted.
// Both flags keep the batch question from returning on later passes.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!_closing_allowed && !_shutdown_requested && _run->batch_active()) {
        const QString question =
            QStringLiteral("일괄 작업이 진행 중입니다. 지금 종료하면 진행 중인 사진은 중지되고, 남은 사진 ") +
            QString::number(_run->photographs_left()) +
            QStringLiteral(
                "장은 대기(PENDING) 상태로 남아 다음에 \"전체 시작\"으로 이어서 진행할 수 있습니다. "
                "종료할까요?");
        // _confirm_close, when set, answers in place of the dialog. No is the default button, so
        // pressing Enter does not end the batch.
        const bool confirmed = _confirm_close
                                   ? _confirm_close(question)
                                   : QMessageBox::question(this, QStringLiteral("Morvane"), question,
                                                           QMessageBox::Yes | QMessageBox::No,
                                                           QMessageBox::No) == QMessageBox::Yes;
        if (!confirmed) {
            logging::info("[APP_EXIT] decision=CANCELLED reason=batch_running");
            event->ignore();
            return;
        }
        // The count is read again because events keep running while the dialog is open, so it may
        // differ from the number in the question. It is logged before end_batch changes the run.
        logging::info("[APP_EXIT] decision=END_BATCH photographs_left=" +
                      std::to_string(_run->photographs_left()));
        _run->end_batch(BatchEndReason::WINDOW_CLOSED);
    }
    if (_closing_allowed || !_worker->isRunning()) {
        save_layout();
        event->accept();
        return;
    }
    event->ignore();
    // Further attempts to close while the worker is shutting down are refused without asking it a
    // second time.
    if (_shutdown_requested) return;
    _shutdown_requested = true;
    setEnabled(false);
    show_status(QStringLiteral("브라우저 종료 중"));
    _worker->shutdown();
}

void MainWindow::on_shutdown_complete() {
    _closing_allowed = true;
    // Closing waits for the event loop, so the handler that reported the shutdown returns first.
    // The flag set above lets closeEvent accept even if the worker still counts as running.
    QTimer::singleShot(0, this, &MainWindow::close);
}

// Finds the two files for the selected row and shows them; without a selected row both paths are
// empty.
void MainWindow::show_preview() {
    const auto row = _table->selected_row(static_cast<int>(_run->rows().size()));
    if (!row) {
        _preview->show_files({}, {});
        return;
    }
    const BatchRow& shown = _run->rows()[static_cast<std::size_t>(*row)];
    const std::filesystem::path name = path_text::from_qstring(shown.source_name);
    // A finished photograph lies where its move put it (a numbered name when the completed
    // folder held one of that name).
    std::error_code error;
    // The recorded move wins, then the input folder, then the completed folder. For a.jpg with no
    // recorded move and no file in the input folder, the path becomes a.jpg in the completed
    // folder. The error_code form keeps a failed check from throwing; it counts as not found.
    std::filesystem::path source = _config.input_dir / name;
    if (!shown.moved_to.isEmpty()) {
        source = path_text::from_qstring(shown.moved_to);
    } else if (!std::filesystem::exists(source, error)) {
        source = _config.completed_dir / name;
    }
    std::filesystem::path result;
    // A batch result is stored as a name and joined to the output folder, while a single test's
    // result is used as the path it is. With neither, the result stays empty.
    if (!shown.result_name.isEmpty()) {
        result = _config.output_dir / path_text::from_qstring(shown.result_name);
    } else if (const auto tested = _run->last_single_test_result(shown.source_name)) {
        result = path_text::from_qstring(*tested);
    }
    _preview->show_files(source, result);
}

}  // namespace morvane::ui
