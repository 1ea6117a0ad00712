// The window's reactions to the run and the worker, and the control-state evaluation.

#include <QAction>
#include <QDateTime>
#include <QPushButton>
#include <QStatusBar>

#include "config/runtime_paths.h"
#include "database/database.h"
#include "logger/logger.h"
#include "ui/detail_log.h"
#include "ui/file_table.h"
#include "ui/history_page.h"
#include "ui/main_window.h"
#include "ui/preview_pane.h"
#include "ui/run_status.h"
#include "ui/settings_group.h"
#include "ui/status_group.h"
#include "worker/batch_items.h"

namespace morvane::ui {
namespace {

// The worker's stage texts that bound the wait for the generated image.
const QString GENERATION_STAGE = QStringLiteral("사진 생성 중");
// on_stage_shown compares the Stage field's text with this, so it must equal the worker's wording
// exactly. With a mismatch the remaining-wait countdown would go on until the photograph ends.
const QString GENERATION_DONE_STAGE = QStringLiteral("사진 생성 완료");

// Uses the steady clock, so a change of the system time cannot make an elapsed time jump. The
// fraction of a second is kept for the caller to format.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes one log entry per line. An empty list writes nothing, which is how an evaluation without
// mismatches stays quiet.
void log_each(logging::Level level, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) logging::log(level, line);
}

}  // namespace

// Takes one snapshot of the run, the table and the worker thread. The counts are fetched once, so
// pending, failed and total belong to the same moment. The number of files is passed to the table
// as the bound for a selected row.
ControlInputs MainWindow::control_inputs() const {
    const BatchCounts counts = _run->counts();
    ControlInputs inputs;
    inputs.photograph_running = _run->photograph_running();
    inputs.browser_connected = _run->browser_connected();
    inputs.login_ready = _run->login_ready();
    inputs.prompt_present = _work->has_prompt();
    inputs.batch_active = _run->batch_active();
    inputs.interval_wait_active = _run->interval_wait_active();
    inputs.usage_limit_wait_active = _run->usage_limit_wait_active();
    inputs.pending_count = counts.pending;
    inputs.failed_count = counts.failed;
    inputs.row_selected = _table->selected_row(static_cast<int>(_run->files().size())).has_value();
    inputs.photo_count = counts.total;
    inputs.worker_alive = _worker->isRunning();
    return inputs;
}

// Applies the computed states, then reads back what the widgets really show and logs that. Any
// difference between computed and shown is logged as an error. It is separate from
// evaluate_controls because show_error_line needs the settings part alone.
void MainWindow::evaluate_settings_controls(const ControlInputs& inputs, const std::string& reason) {
    const ControlStates computed = compute_control_states(inputs);
    _settings->set_settings_enabled(computed.settings);
    const SettingsControlStates shown = _settings->settings_states();
    logging::info(settings_state_line(reason, inputs, shown));
    log_each(logging::Level::ERROR, settings_mismatch_lines(reason, computed.settings, shown));
}

// Derives the controls' states from a single snapshot, so controls set from it cannot disagree
// about what the run is doing. The handlers below also switch buttons directly; such a setting
// lasts until the next evaluation computes it anew. The buttons for opening the browser, checking
// the login and closing the browser are not computed here: set_browser_buttons and the handlers
// own them.
void MainWindow::evaluate_controls(const QString& reason_text) {
    const std::string reason = reason_text.toStdString();
    const ControlInputs inputs = control_inputs();
    const ControlStates computed = compute_control_states(inputs);
    evaluate_settings_controls(inputs, reason);

    _settings->set_path_selection_enabled(computed.path_selection);
    const PathSelectionStates paths_shown = _settings->path_selection_states();
    logging::info(path_selection_state_line(reason, inputs, paths_shown));
    log_each(logging::Level::ERROR,
             path_selection_mismatch_lines(reason, computed.path_selection, paths_shown));

    // The pointer starts out null, so an evaluation has to work without a history page too.
    if (_history != nullptr) _history->set_redo_allowed(!inputs.photograph_running && !inputs.batch_active);
    update_work_redo();
    _work->set_enabled(Command::StartAll, computed.full_start);
    _work->set_enabled(Command::TestSelected, computed.single_test);
    _work->set_enabled(Command::RetryFailed, computed.retry_failed);
    _work->set_enabled(Command::Stop, computed.stop);
    _work->set_enabled(Command::Pause, computed.pause);
    _work->set_enabled(Command::RefreshPhotos, computed.photo_refresh);
    // These commands stay available whatever the run is doing, so they are set without consulting
    // the computed states.
    for (const Command always :
         {Command::Exit, Command::OpenLogFolder, Command::OpenInputFolder, Command::OpenResultFolder,
          Command::OpenCompletedFolder, Command::OpenFailedFolder}) {
        _work->set_enabled(always, true);
    }
    logging::info(gui_state_line(reason, inputs));
    // The window is disabled as a whole while it shuts down; each control's own state is what counts.
    const auto shown = [this](Command command) { return _work->button(command)->isEnabledTo(this); };
    // The values are positional: their order must follow that of ButtonStates, or the log would
    // report one button's state under another's name.
    const ButtonStates buttons{shown(Command::StartAll),
                               shown(Command::TestSelected),
                               shown(Command::RefreshPhotos),
                               shown(Command::RetryFailed),
                               shown(Command::Stop),
                               shown(Command::OpenLogFolder),
                               shown(Command::OpenResultFolder),
                               shown(Command::OpenCompletedFolder),
                               shown(Command::OpenFailedFolder),
                               shown(Command::OpenInputFolder)};
    logging::info(button_state_line(reason, computed, buttons));
    _log->append_entry(QString::fromStdString(detail_state_line(reason, inputs)));
}

// The order of the tests is the precedence. A usage-limit wait hides a paused interval, and both
// hide a paused batch. An empty result means the run has nothing to overrule, so callers fall back
// to their own text with value_or. The resume text is built against the current time on each call,
// so its wording can change while the wait lasts.
std::optional<QString> MainWindow::standing_status() const {
    if (_run->usage_limit_wait_active()) {
        return usage_limit_wait_status(_run->usage_limit_resume_at(), QDateTime::currentDateTime());
    }
    if (_run->interval_wait_active() && _run->interval_wait_paused()) return interval_paused_status();
    if (_batch_paused) return batch_paused_status();
    return std::nullopt;
}

// Writes no entry to the detail log, so the wait displays can call it repeatedly without filling
// the log.
void MainWindow::show_now(const QString& text) {
    _status->set(StatusField::Stage, text);
    statusBar()->showMessage(text);
}

void MainWindow::show_status(const QString& text) {
    // The worker's last word on a photograph (its failure, say) is not what happens now
    // while the run waits out a usage limit or is paused; the detail log still keeps it.
    show_now(standing_status().value_or(text));
    // A stage text also passes through here while the flag is set, and is then not appended to the
    // log from this place. on_stage_shown clears the flag again.
    if (!_stage_arriving) _log->append_entry(text);
}

// The LastError field and the log get the line in any case, while the status bar gives way to a
// standing status. The Stage field is left alone, so the error does not replace what is happening
// now.
void MainWindow::show_error_line(const QString& line) {
    _status->set(StatusField::LastError, line);
    statusBar()->showMessage(standing_status().value_or(line));
    _log->append_entry(line);
    evaluate_settings_controls(control_inputs(), "worker_error");
    // This can only switch the button on; an error that does not allow reopening leaves it as it
    // was.
    if (error_allows_reopen(line)) _work->set_enabled(Command::OpenBrowser, true);
}

void MainWindow::set_browser_buttons(bool open, bool check_login, bool close) {
    _work->set_enabled(Command::OpenBrowser, open);
    _work->set_enabled(Command::CheckLogin, check_login);
    _work->set_enabled(Command::CloseBrowser, close);
}

// The browser selection stays locked while a browser is open, and on_browser_closed releases it.
void MainWindow::on_browser_opened() {
    set_browser_buttons(false, true, true);
    _settings->set_browser_selection_enabled(false);
}

void MainWindow::on_browser_closed() {
    set_browser_buttons(true, false, false);
    _work->set_enabled(Command::TestSelected, false);
    _settings->set_browser_selection_enabled(true);
}

// A new photograph ends the paused state, so standing_status no longer reports the batch as
// paused. The buttons are switched here directly, without waiting for an evaluation.
void MainWindow::on_photograph_started(const QString& file_name) {
    _batch_paused = false;
    // The timer doubles as the sign that timing is already under way. If it is running, the
    // elapsed times and the generation wait carry on instead of starting again from zero.
    if (!_elapsed_timer.isActive()) {
        _status->set(StatusField::TotalElapsed, format_elapsed(0));
        _status->set(StatusField::StageElapsed, format_elapsed(0));
        _status->set(StatusField::MaxWait, QStringLiteral("-"));
        _status->set(StatusField::RemainingWait, QStringLiteral("-"));
        _generation_started.reset();
        // The limit is copied when timing starts, so a later change of the setting does not shift
        // the countdown of the photograph in progress.
        _generation_wait_seconds = _config.max_generation_wait_seconds;
        _elapsed_timer.start();
    }
    _status->set(StatusField::LastError, QStringLiteral("-"));
    _status->set(StatusField::CurrentFile, file_name);
    set_browser_buttons(false, false, false);
    for (const Command command : {Command::RefreshPhotos, Command::TestSelected, Command::StartAll}) {
        _work->set_enabled(command, false);
    }
    _work->set_enabled(Command::Stop, true);
    _settings->set_browser_selection_enabled(false);
}

// The times are written once more before the timer stops, so they reach up to the end and not just
// to the last tick. The generation start is cleared after that, because update_elapsed still reads
// it.
void MainWindow::on_photograph_ended() {
    update_elapsed();
    _elapsed_timer.stop();
    _generation_started.reset();
    _work->set_enabled(Command::Stop, false);
    _work->set_enabled(Command::CloseBrowser, true);
    _work->set_enabled(Command::CheckLogin, true);
    _work->set_enabled(Command::RefreshPhotos, true);
}

// The stage is read back from the Stage field, so this must run after the stage text has been
// written there. The closing update_elapsed shows or clears the countdown at once.
void MainWindow::on_stage_shown() {
    _stage_arriving = false;
    const QString stage = _status->text(StatusField::Stage);
    // Only the first arrival sets the start. Showing the same stage again must not restart the
    // countdown.
    if (stage == GENERATION_STAGE && !_generation_started)
        _generation_started = std::chrono::steady_clock::now();
    if (stage == GENERATION_DONE_STAGE) _generation_started.reset();
    update_elapsed();
}

void MainWindow::on_counts_changed(const BatchCounts& counts) {
    _status->set(StatusField::Total, QString::number(counts.total));
    _status->set(StatusField::Pending, QString::number(counts.pending));
    _status->set(StatusField::Success, QString::number(counts.success));
    _status->set(StatusField::Failed, QString::number(counts.failed));
    show_estimate();
}

void MainWindow::show_estimate() {
    _status->set(StatusField::Estimate, estimate_text(_run->estimate()));
}

// MaxWait and RemainingWait are shared by the interval, the usage limit and the image generation,
// so each display may clear them only when no other owner is at work. Here they turn to dashes
// when neither the interval wait nor a photograph is active; during a photograph update_elapsed
// fills them. The button's text follows the paused flag on every call, so it also returns to its
// normal wording.
void MainWindow::show_interval_wait() {
    show_estimate();
    _work->button(Command::Pause)
        ->setText(_run->interval_wait_paused() ? QStringLiteral("재개") : QStringLiteral("일시정지"));
    if (_run->interval_wait_active()) show_now(standing_status().value_or(_run->current_stage()));
    if (_run->interval_wait_active()) {
        _status->set(StatusField::MaxWait, format_elapsed(_run->batch_interval_seconds()));
        _status->set(StatusField::RemainingWait, format_elapsed(_run->interval_remaining_seconds()));
    } else if (!_run->photograph_running()) {
        _status->set(StatusField::MaxWait, QStringLiteral("-"));
        _status->set(StatusField::RemainingWait, QStringLiteral("-"));
    }
}

void MainWindow::show_usage_limit_wait() {
    show_estimate();
    if (_run->usage_limit_wait_active()) {
        // The dereference relies on standing_status testing usage_limit_wait_active first. If
        // another case were put ahead of it, this line would show that case's text instead.
        show_now(*standing_status());
        _status->set(StatusField::MaxWait, format_elapsed(_run->usage_limit_wait_seconds()));
        _status->set(StatusField::RemainingWait, format_elapsed(_run->usage_limit_remaining_seconds()));
    } else if (!_run->photograph_running()) {
        _status->set(StatusField::MaxWait, QStringLiteral("-"));
        _status->set(StatusField::RemainingWait, QStringLiteral("-"));
    }
}

void MainWindow::update_elapsed() {
    // Refreshed before the early return, so the estimate is updated even when no photograph has a
    // start time.
    show_estimate();
    const auto& started = _run->photograph_started();
    if (!started) return;
    _status->set(StatusField::TotalElapsed, format_elapsed(seconds_since(*started)));
    // Until the run reports a stage of its own, the stage time counts from the photograph's start
    // and equals the total.
    _status->set(StatusField::StageElapsed,
                 format_elapsed(seconds_since(_run->stage_started().value_or(*started))));
    // While the generated image is awaited, show how much of its allowed wait is left.
    if (_generation_started) {
        // With a limit of 300 seconds and a generation that began 45 seconds ago, MaxWait shows
        // 300 and RemainingWait 255, both through format_elapsed.
        _status->set(StatusField::MaxWait, format_elapsed(_generation_wait_seconds));
        _status->set(StatusField::RemainingWait,
                     format_elapsed(_generation_wait_seconds - seconds_since(*_generation_started)));
    } else if (!_run->interval_wait_active() && !_run->usage_limit_wait_active()) {
        _status->set(StatusField::MaxWait, QStringLiteral("-"));
        _status->set(StatusField::RemainingWait, QStringLiteral("-"));
    }
}

// One succeeded row in the selection is enough; redo_selected_rows sorts out the others. Table
// rows index the run's file list directly, so both must keep the same order. The batch status is
// looked up by file name, not by row.
bool MainWindow::work_redo_allowed() const {
    if (_run->photograph_running() || _run->batch_active()) return false;
    const std::vector<ImageFile>& files = _run->files();
    for (const int row : _table->selected_rows(static_cast<int>(files.size()))) {
        if (_run->batch_status(batch_items::file_name_of(files[static_cast<std::size_t>(row)].path)) ==
            batch_items::SUCCESS)
            return true;
    }
    return false;
}

void MainWindow::update_work_redo() {
    const bool allowed = work_redo_allowed();
    _preview->set_redo_enabled(allowed);
    _table_redo->setEnabled(allowed);
}

// Checks the condition again, since the run may have moved on after the button was enabled. Rows
// without success, or without a job matching their size and hash, are passed over.
void MainWindow::redo_selected_rows() {
    if (!work_redo_allowed()) return;
    std::vector<std::int64_t> job_ids;
    try {
        // The rows' photographs by content, as their jobs know them.
        const Database database(paths::database_path());
        const std::vector<ImageFile>& files = _run->files();
        for (const int row : _table->selected_rows(static_cast<int>(files.size()))) {
            const ImageFile& file = files[static_cast<std::size_t>(row)];
            if (_run->batch_status(batch_items::file_name_of(file.path)) != batch_items::SUCCESS) continue;
            if (const auto id = database.find_job_id(file.size, file.sha256)) job_ids.push_back(*id);
        }
    } catch (const std::exception& failure) {
        // A database failure abandons the whole request, including ids already collected, so redo
        // is never called with part of the selection.
        _run->show_error(QStringLiteral("DATABASE_ERROR: ") + QString::fromStdString(failure.what()));
        return;
    }
    redo(job_ids);
}

}  // namespace morvane::ui
