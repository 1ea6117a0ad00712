#pragma once
// The one thread that touches the browser: it owns the browser manager, a job database
// of its own and every driver object, takes commands from a queue one at a time and
// answers with queued signals. The window (or the headless batch mode) talks to it only
// through the entry points below, which never block and never touch the browser.
//
// Source files:
//   browser_worker.cpp        entry points, thread loop, idle polling, shutdown
//   browser_commands.cpp      open, login check, close, error reports, fatal browser events
//   single_image_pipeline.cpp one photograph from validation to a moved source

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "chatgpt_automation/automation_types.h"
#include "chatgpt_automation/generation/generation_records.h"
#include "config/app_config.h"
#include "models/models.h"
#include "worker/command_queue.h"
#include "worker/job_rows.h"
#include "worker/photograph_end.h"
#include "worker/stage_reporter.h"

namespace cdp {
class Page;
}

namespace morvane {

class BrowserManager;
class ChatGptAutomation;
class ChatPageWatch;
class Database;

/// The status text shown for each login status.
QString status_text(LoginStatus status);

/// The label of a browser type ("chrome" -> "Google Chrome"); the type itself when unknown.
QString browser_label(const QString& browser_type);

/// What the worker reports when a photograph has ended (`tableRowUpdated`).
struct TableRowUpdate {
    // A constructor rather than an aggregate, so the fields added last may be left out.
    TableRowUpdate(QString source_name = {}, QString status = {}, QString error_message = {},
                   QString result_path = {}, QString completed_at = {}, int attempt_count = 0,
                   QString started_at = {})
        : source_name(std::move(source_name)),
          status(std::move(status)),
          error_message(std::move(error_message)),
          result_path(std::move(result_path)),
          completed_at(std::move(completed_at)),
          attempt_count(attempt_count),
          started_at(std::move(started_at)) {}

    QString source_name;
    QString status;         ///< SUCCESS, STOPPED or FAILED
    QString error_message;  ///< the window line of a failure; empty on success and cancel
    QString result_path;    ///< the saved result (also of a failure after it was saved), else empty
    QString completed_at;   ///< on success local time with UTC offset, ISO 8601 to seconds
    int attempt_count = 0;  ///< the job's attempts, this one included (0 when no job was reached)
    QString started_at;     ///< this attempt's start, local time with UTC offset; empty without a job

    bool operator==(const TableRowUpdate&) const = default;
};

/// The browser thread. Built and started on the GUI thread; its signals are emitted on
/// the worker thread and reach receivers on other threads queued, in emission order.
class BrowserWorker : public QThread {
    Q_OBJECT

  public:
    /// `runtime_root` holds data/morvane.db and logs/errors.
    BrowserWorker(AppConfig config, std::filesystem::path runtime_root, QObject* parent = nullptr);
    /// Shuts the thread down (as `shutdown` would) and waits for it when it still runs.
    ~BrowserWorker() override;

    // ---- Entry points: any thread, never block, never touch the browser ----------------

    void open_browser();
    void check_login();
    void close_browser();
    void test_single_image(const QString& path, const QString& prompt);
    /// Sets the cancel flag at once, then queues CANCEL.
    void cancel_current_test();
    /// Sets the cancel flag at once, then queues SHUTDOWN.
    void shutdown();

    /// Replaces the configuration the next command copies at its start. The window calls
    /// it after each change of a setting; a command in progress keeps its copy.
    void set_config(const AppConfig& config);
    AppConfig config() const;

    /// Whether the worker's browser is up, as last seen on the worker thread (after an
    /// open, a close, a fatal event and on every idle poll). Safe from any thread; the
    /// window asks this instead of the browser manager.
    bool browser_running() const noexcept { return _browser_running.load(); }

  signals:
    void statusChanged(const QString& text);
    void detailLogChanged(const QString& text);
    void stageChanged(const QString& text);
    void currentFileChanged(const QString& file_name);
    void progressChanged(int progress);
    void errorOccurred(const QString& text);
    void browserOpened();
    void browserClosed();
    void singleTestStarted(const QString& file_name);
    void singleTestCompleted(const QString& file_name);
    /// The page's own words behind the failure that follows (a usage-limit reply), when read.
    void failureNoticeRead(const QString& notice);
    void singleTestFailed(const QString& code, const QString& gui_line);
    void singleTestStopped(const QString& file_name);
    void imageDetected(const QString& image_identity);
    void tableRowUpdated(const morvane::TableRowUpdate& row);
    /// The running photograph's job changed its status.
    void photographProgressed(const morvane::PhotographProgress& progress);
    /// The one record of a photograph's end, after every other signal of that end.
    void photographEnded(const morvane::PhotographEnd& end);
    void shutdownComplete();
    /// After each command has been handled (not SHUTDOWN): its name, and the login status
    /// it reported (OPEN, CHECK_LOGIN), or the error code it failed with, else empty.
    void commandFinished(const QString& command, const QString& outcome);

  protected:
    void run() override;

  private:
    // Thread loop (browser_worker.cpp).
    void _loop();
    void _handle(const WorkerCommand& command);
    void _poll_browser_events();
    void _finish_loop();
    void _update_running_state();

    // Browser commands (browser_commands.cpp).
    void _open();
    void _check_login();
    void _close();
    void _report_login_status(LoginStatus status);
    void _report_error(const std::string& code, const std::string& message);
    void _on_fatal_event(const std::string& code, const std::string& message);
    std::shared_ptr<cdp::Page> _current_page();
    /// The chat tab for the next photograph: pop-ups closed, the chat tab current again, and
    /// replaced by a new tab on the start page when it does not answer a quick probe, so a
    /// photograph never inherits what the page did to the tab before it.
    std::shared_ptr<cdp::Page> _chat_tab_for_photograph();
    /// A fresh automation object on `page`; a photograph's stops on a cancel, a browser
    /// command's only on shutdown.
    std::unique_ptr<ChatGptAutomation> _build_automation(const std::shared_ptr<cdp::Page>& page,
                                                         bool for_photograph) const;
    /// Whether the operation should stop: a photograph's on a cancel or shutdown, a browser
    /// command's only on shutdown. The automation and the driver's waits both ask it.
    std::function<bool()> _stop_requested(bool for_photograph) const;
    void _set_stage(const std::string& text, int progress, const std::string& code = {});

    // One photograph (single_image_pipeline.cpp).
    struct PhotoRun;
    void _test_single(const std::filesystem::path& path, const std::string& prompt);
    void _run_pipeline(PhotoRun& run);
    /// Presses the page's stop button once when an answer is running; whether it was pressed.
    bool _stop_running_answer(const PhotoRun& run);
    /// The result of `job_id` that an earlier attempt saved and that is still in place.
    /// Takes the photograph's own prompt file in place of the batch prompt when it has one;
    /// an unreadable one fails the photograph (PROMPT_FILE_INVALID).
    void _take_photo_prompt(PhotoRun& run);
    std::optional<std::filesystem::path> _saved_result_of(std::int64_t job_id) const;
    /// Records the result the collector has just put in place (its file name in the output folder).
    void _record_saved_result(PhotoRun& run, const std::string& file_name);
    /// The saved result recorded as the job's success, the source moved, success reported.
    void _finish_succeeded(PhotoRun& run, const std::filesystem::path& result_path);
    void _move_source(PhotoRun& run, const std::filesystem::path& result_path);
    /// Writes the job's end row (kept for later while the database is busy); never throws.
    void _end_job(const PhotoRun& run, JobStatus status, const std::string& code, const std::string& message);
    /// The row update of the photograph's end, with its job's attempt and start.
    TableRowUpdate _row_update(const PhotoRun& run, const QString& status, const QString& error) const;
    /// Sets the job's status and tells the window, whose row follows it.
    void _set_job_status(const PhotoRun& run, JobStatus status);
    /// Emits the photograph's end record.
    void _emit_end(const PhotoRun& run, const QString& status, const std::string& code,
                   const std::string& message, const QString& error_line,
                   const std::string& page_notice = {});
    /// Appends an event row; a write the database refuses is logged, never thrown.
    void _add_event(const PhotoRun& run, const std::string& type, const std::string& message,
                    const char* level = "INFO");
    void _write_heartbeat(const PhotoRun& run);
    void _on_generation_event(PhotoRun& run, const std::string& type, const std::string& message);
    /// The monitor; a reply that ends as text gets the follow-up prompt once, when one is set.
    GenerationMonitorResult _monitor_generation(PhotoRun& run, std::chrono::steady_clock::time_point started);
    void _on_download_event(PhotoRun& run, const std::string& type, const std::string& message);
    void _finish_cancelled(const PhotoRun& run, const std::string& message);
    /// Ends the photograph whose chat tab left the chat page (`CHAT_PAGE_LEFT`, recoverable).
    void _finish_after_chat_page_left(const PhotoRun& run);
    /// Whether the chat tab of the running photograph has left the chat page.
    bool _chat_page_left() const;
    /// After a failure, settles a check of another page of the service that was still open.
    void _conclude_chat_page_check(const PhotoRun& run);
    /// After an unexpected failure: lets the browser's events of the photograph's page
    /// arrive, so a failure caused by the browser's end is finished under that end's code.
    void _await_browser_end(const PhotoRun& run);
    /// Ends the photograph under the code of the browser's end; `consequence` is the failure it caused.
    void _finish_after_browser_end(const PhotoRun& run, const std::string& consequence);
    void _finish_failed(const PhotoRun& run, const std::string& code, const std::string& message,
                        std::optional<std::filesystem::path> artifact_dir, JobStatus status,
                        const std::string& page_notice = {});
    std::optional<std::filesystem::path> _save_failure_artifacts(const PhotoRun& run, const std::string& code,
                                                                 const std::string& message, bool stopped);
    void _guarded(const char* what, const PhotoRun& run, const std::function<void()>& step);

    AppConfig _shared_config;
    mutable std::mutex _config_mutex;
    const std::filesystem::path _runtime_root;
    CommandQueue _queue;
    std::atomic<bool> _cancel_requested{false};
    std::atomic<bool> _shutdown_requested{false};
    std::atomic<bool> _browser_running{false};

    // Worker thread only.
    AppConfig _config;  ///< the copy taken at the start of the current command
    std::unique_ptr<BrowserManager> _manager;
    std::unique_ptr<Database> _database;
    std::unique_ptr<JobRows> _job_rows;  ///< the job end rows of _database, kept while it is busy
    std::chrono::steady_clock::time_point _events_paused_until;
    StageReporter _stages;
    bool _photo_in_progress = false;
    /// The fatal browser event (code, message) that arrived while the photograph ran: every
    /// failure of that photograph after it is that event's consequence and ends under its code.
    std::optional<std::pair<std::string, std::string>> _photo_browser_end;
    /// Watches the running photograph's chat tab from the moment its chat is ready.
    std::unique_ptr<ChatPageWatch> _chat_page_watch;
    QString _last_command_outcome;
    std::optional<MessageSnapshot> _before_snapshot;
    std::optional<MessageSnapshot> _after_snapshot;
    std::set<std::tuple<std::optional<std::int64_t>, std::string, std::string>> _reported_failures;
};

}  // namespace morvane

Q_DECLARE_METATYPE(morvane::TableRowUpdate)
