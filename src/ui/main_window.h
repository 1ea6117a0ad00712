#pragma once
// The program's window: settings, prompt, commands, status, the file table and
// the detail log, over the run logic and the browser worker. The window never
// touches the browser: it calls the worker's entry points and reacts to its
// queued signals.

#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "config/app_config.h"
#include "report/report_writer.h"
#include "ui/control_states.h"
#include "ui/folder_open.h"
#include "ui/work_group.h"
#include "worker/batch_ledger.h"
#include "worker/batch_notices.h"
#include "worker/batch_run.h"
#include "worker/browser_worker.h"

class QAction;
class QSplitter;
class QTabWidget;

namespace morvane::ui {

class DetailLog;
class FileTable;
class HistoryPage;
class SettingsGroup;
class StatusGroup;
class PreviewPane;
class SavedPromptsBar;
class TrayNotifier;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    /// Whether the window starts its worker thread. A window whose worker is not
    /// started queues commands that nothing carries out, so a test can play the
    /// worker's signals itself.
    enum class WorkerThread { Start, DoNotStart };

    explicit MainWindow(AppConfig config, WorkerThread worker_thread = WorkerThread::Start,
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    BrowserWorker& worker() const { return *_worker; }
    BatchRun& run() const { return *_run; }
    SavedPromptsBar& saved_prompts() const { return *_saved_prompts; }
    const AppConfig& config() const { return _config; }
    /// Replaces how the folder-open buttons reach the desktop (the platform's file manager by default).
    void set_folder_opener(DesktopFolderOpener opener) { _folder_opener = std::move(opener); }
    /// Replaces the question "다시 생성" asks (a message box by default); true goes on.
    void set_redo_confirmer(std::function<bool(const QString& question)> confirmer) {
        _redo_confirmer = std::move(confirmer);
    }
    /// Replaces where batch notices go (the desktop's tray by default); `notifier` outlives the window.
    void set_notifier(BatchNotifier& notifier);
    /// The page "보고서 열기" opens: the newest report in the result folder, if any.
    const std::optional<std::filesystem::path>& latest_report() const { return _latest_report; }
    /// Asks whether to close while a batch runs; `question` says what stays pending. The
    /// default asks with a message box; a test answers itself.
    using CloseConfirmation = std::function<bool(const QString& question)>;
    void set_close_confirmation(CloseConfirmation confirm) { _confirm_close = std::move(confirm); }
    /// Reports are written on their own thread; whether one is on its way.
    bool report_pending() const { return _reports->busy(); }

  signals:
    void openBrowserRequested();
    void checkLoginRequested();
    void closeBrowserRequested();
    void testSingleRequested(const QString& path, const QString& prompt);
    void cancelTestRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Construction (main_window.cpp).
    QWidget* build_work_page();
    void connect_worker();
    void connect_run();
    void connect_commands();
    void on_command(Command command);
    void open_folder(const std::string& kind, const std::filesystem::path& folder);
    void refresh_files();
    void config_changed();
    void on_shutdown_complete();
    void connect_reports();
    void open_report();
    /// "다시 생성" on jobs: confirmed, done, told, and the lists read again.
    void redo(const std::vector<std::int64_t>& job_ids);
    /// "다시 생성" of the work page: the selected rows that succeeded, when nothing runs.
    bool work_redo_allowed() const;
    void update_work_redo();
    void redo_selected_rows();
    /// Where the window was, its splitters, columns and "고급 설정" as the last run left them.
    void restore_layout();
    void save_layout() const;

    // Reactions and control states (main_window_states.cpp).
    void evaluate_controls(const QString& reason);
    void evaluate_settings_controls(const ControlInputs& inputs, const std::string& reason);
    ControlInputs control_inputs() const;
    /// What is happening now when the run's state outranks the worker's last status.
    std::optional<QString> standing_status() const;
    /// Shows `text` in "현재 단계" and the status bar.
    void show_now(const QString& text);
    void show_status(const QString& text);
    void show_error_line(const QString& line);
    void on_browser_opened();
    void on_browser_closed();
    void on_photograph_started(const QString& file_name);
    void on_photograph_ended();
    void on_stage_shown();
    void on_counts_changed(const BatchCounts& counts);
    void show_interval_wait();
    void show_usage_limit_wait();
    void update_elapsed();
    void show_estimate();
    /// The selected row's photograph and result in the preview pane.
    void show_preview();
    void set_browser_buttons(bool open, bool check_login, bool close);

    AppConfig _config;
    BatchRun* _run = nullptr;
    BrowserWorker* _worker = nullptr;
    SettingsGroup* _settings = nullptr;
    WorkGroup* _work = nullptr;
    SavedPromptsBar* _saved_prompts = nullptr;
    StatusGroup* _status = nullptr;
    PreviewPane* _preview = nullptr;
    FileTable* _table = nullptr;
    QAction* _table_redo = nullptr;
    HistoryPage* _history = nullptr;
    DetailLog* _log = nullptr;
    QTabWidget* _tabs = nullptr;
    QSplitter* _main_splitter = nullptr;
    QSplitter* _table_splitter = nullptr;
    QTimer _elapsed_timer;
    DesktopFolderOpener _folder_opener;
    std::function<bool(const QString& question)> _redo_confirmer;
    BatchLedger* _ledger = nullptr;
    BatchReportWriter* _reports = nullptr;
    TrayNotifier* _tray = nullptr;
    BatchNotifier* _notifier = nullptr;
    std::optional<std::filesystem::path> _latest_report;

    /// Start of the generated image's wait of the running photograph, while it lasts.
    std::optional<std::chrono::steady_clock::time_point> _generation_started;
    int _generation_wait_seconds = 0;
    /// A stage text is being shown (between the worker's stage signal and its end).
    bool _stage_arriving = false;
    /// The batch paused on a session failure; until the next photograph or batch starts.
    bool _batch_paused = false;
    CloseConfirmation _confirm_close;
    bool _shutdown_requested = false;
    bool _closing_allowed = false;
};

}  // namespace morvane::ui
