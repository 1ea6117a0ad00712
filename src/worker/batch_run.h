#pragma once
// The run logic behind the window and the headless batch mode, free of widgets: the
// photographs of the input folder with their batch statuses, the counts, the start
// condition, single test, full start, retry of the failed, cancel, the interval wait
// between batch items (with pause, resume and cancel on a one-second tick) and the
// reactions to the worker's signals. Everything runs on the thread that owns it.
//
// The batch is one `BatchState` (batch_state.h), changed only by `_transition`, which checks
// the move against the table, logs it and emits `stateChanged`. Every way a batch is left
// goes through `_end` and is told once by `batchEnded`, after the running photograph's end.
// A photograph's end is the worker's `PhotographEnd`, read once by `on_photograph_ended`.
//
// Source files:
//   batch_run.cpp             file list, counts, start conditions, errors, plain reactions
//   batch_ending.cpp          the state's moves and the one ending
//   batch_queue.cpp           starts, the queue, retry passes, the user's stop
//   batch_photograph_end.cpp  what a photograph's end does to its row and to the batch
//   batch_session_failure.cpp failures no later photograph can avoid, reopening the browser
//   batch_interval_wait.cpp   the wait between two photographs
//   batch_usage_limit_wait.cpp waiting out a usage limit
//   batch_estimate.cpp        when the batch will end
//
// A view shows `rows()`, `counts()` and the interval fields, and re-evaluates its
// controls on `controlsChanged`; `connect_batch_run` wires a worker both ways.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "config/app_config.h"
#include "file_queue/file_queue.h"
#include "models/models.h"
#include "worker/batch_estimate.h"
#include "worker/batch_state.h"
#include "worker/batch_usage_limit_wait.h"
#include "worker/browser_worker.h"
#include "worker/interrupted_moves.h"
#include "worker/photograph_end.h"

namespace morvane {

/// The window line for an error text: code (or GUI_ERROR), its summary, the
/// " | 오류 자료: " suffix kept, at most 500 characters.
QString gui_error_line(const QString& text);

/// The code of the browser's own end (closed, crashed, exited) an error line names, or empty.
QString browser_end_code(const QString& line);

/// Whether `code` is the browser's own end: no photograph can run until it is reopened.
bool is_browser_end(const QString& code);

/// Whether an error line names a failure after which the browser may be opened again.
bool error_allows_reopen(const QString& line);

/// One line of the file table, as shown.
struct BatchRow {
    QString source_name;
    QString status;  ///< the "상태" cell
    QString result_name;
    QString completed_at;
    QString error_message;
    int attempt_count = 0;  ///< "시도 횟수": the job's attempts as its last end reported them
    QString started_at;     ///< "처리 시작 시간": the start of that attempt
    QString moved_to;       ///< where the source was moved after its success; empty while in the input folder
    /// The photograph's own prompt (its prompt file's text), or why that file cannot be used.
    QString own_prompt = {};
    bool own_prompt_usable = true;
};

struct BatchCounts {
    int total = 0;
    int pending = 0;
    int processing = 0;
    int success = 0;
    int failed = 0;
    int skipped = 0;

    bool operator==(const BatchCounts&) const = default;
};

enum class RunMode { IDLE, SINGLE_TEST, BATCH };

/// How a batch behaves unattended.
struct BatchPolicy {
    /// End the batch after a failure no later photograph can avoid, the rest left PENDING.
    bool pause_on_session_failure = false;
    /// Passes over the photographs that failed with a recoverable code, after the queue is done.
    int retry_passes = 0;
    /// Wait out a usage limit, then run the photograph that met it again.
    bool resume_after_usage_limit = false;
    /// Usage-limit waits in one batch; the limit met once more is a session failure as before.
    int usage_limit_max_waits = 0;
    /// The wait when the notice states no reset time.
    double usage_limit_wait_minutes = 60;
    /// Added to a stated reset time.
    int usage_limit_margin_seconds = 60;
    /// A limit that lifts later than this is not waited for: the batch pauses.
    int usage_limit_max_wait_hours = 24;
};

/// The policy the settings ask for.
BatchPolicy batch_policy(const AppConfig& config);

/// Whether `code` says the service's usage limit was reached.
bool is_usage_limit(const QString& code);

/// Whether no later photograph can avoid the failure `code` (login, usage limit, browser, disk).
bool is_session_failure(const QString& code);
/// The one line that tells the user what to do after the session failure `code`.
QString session_failure_advice(const QString& code);

class BatchRun : public QObject {
    Q_OBJECT

  public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = std::function<Clock::time_point()>;

    /// `now` replaces the monotonic clock and `wall_now` the wall clock (tests); the timers
    /// still tick each second.
    explicit BatchRun(QObject* parent = nullptr, NowFunction now = {},
                      UsageLimitWait::WallClock wall_now = {});

    // ---- File list ----------------------------------------------------------------------

    /// Scans `input_dir`; keeps batch statuses by file name. On a scan failure shows the
    /// failure's text as an error, keeps the list and returns false.
    bool refresh(const std::filesystem::path& input_dir);
    const std::vector<ImageFile>& files() const { return _files; }
    /// With a completion, each scan first finishes the source moves a cut-off success left
    /// undone (those photographs are no longer listed); none when sources are not moved.
    void set_source_completion(std::optional<SourceCompletion> completion) {
        _source_completion = std::move(completion);
    }
    /// The files the last scan left out (empty, unreadable); their rows follow the photographs'.
    const std::vector<LeftOutFile>& left_out() const { return _left_out; }
    const std::vector<BatchRow>& rows() const { return _rows; }
    /// The batch status of a file name (PENDING when none is recorded).
    QString batch_status(const QString& file_name) const;
    /// Sets a listed file's batch status and shows it in its row (a status remembered elsewhere).
    void set_batch_status(const QString& file_name, const QString& status);
    BatchCounts counts() const;

    // ---- Operations ---------------------------------------------------------------------

    /// The prompt every photograph is started with from now on.
    void set_prompt(const QString& prompt);
    const QString& prompt() const { return _prompt; }
    /// The policy of the batches started from now on.
    void set_policy(const BatchPolicy& policy) { _policy = policy; }
    const BatchPolicy& policy() const { return _policy; }

    /// Whether a photograph may be started: idle, browser up, login ready, a prompt.
    bool can_start_work() const;
    bool can_start_all() const;
    bool can_retry_failed() const;
    /// A single test needs the worker idle and no batch under way (a wait included).
    bool can_test_single(int row) const;

    /// Ends any batch (its report and notice included) and starts the photograph of `row`;
    /// an error when `row` is outside the list.
    void start_single(int row);
    /// Every PENDING photograph in list order, `interval_seconds` (at least 0) between
    /// successes. False when nothing was started.
    bool start_all(int interval_seconds);
    /// Every FAILED photograph in list order.
    bool retry_failed(int interval_seconds);
    /// The user's stop: ends the batch (at once while it waits, else with its running
    /// photograph's end, whatever that end is); always asks the worker to stop.
    void cancel();
    /// Ends the batch for `reason` through the one ending: nothing more starts, a running
    /// photograph is asked to stop, and once its end has arrived the batch reports its end
    /// with the rest PENDING. Nothing happens without a batch.
    void end_batch(BatchEndReason reason);
    /// Pauses or resumes an active interval wait.
    void toggle_pause();
    /// One tick of the interval wait (the timer's; public so a test can drive it).
    void interval_tick();
    /// One tick of the usage-limit wait (the timer's; public so a test can drive it).
    void usage_limit_tick();

    /// Shows an error once until another error or the start of a photograph intervenes.
    void show_error(const QString& text);

    // ---- State --------------------------------------------------------------------------

    BatchState state() const { return _state; }
    bool browser_connected() const { return _browser_connected; }
    bool login_ready() const { return _login_ready; }
    /// The worker runs a photograph (of a batch or a single test).
    bool photograph_running() const { return _in_flight.has_value(); }
    /// A batch is under way, in any state but IDLE (its ending included).
    bool batch_active() const { return _state != BatchState::IDLE; }
    RunMode run_mode() const;
    const std::deque<QString>& queue() const { return _queue; }
    int batch_interval_seconds() const { return _batch_interval_seconds; }
    bool interval_wait_active() const {
        return _state == BatchState::INTERVAL_WAIT || _state == BatchState::INTERVAL_PAUSED;
    }
    bool interval_wait_paused() const { return _state == BatchState::INTERVAL_PAUSED; }
    /// Throughput and end of the current (or last) batch.
    BatchEstimate estimate() const;
    /// Whole seconds left of the interval wait, 0 when none is active.
    int interval_remaining_seconds() const;
    /// A usage limit is being waited out (no photograph runs meanwhile).
    bool usage_limit_wait_active() const { return _state == BatchState::USAGE_LIMIT_WAIT; }
    /// The browser that ended mid-batch is being opened again.
    bool reopening_browser() const { return _state == BatchState::REOPENING; }
    /// Whole seconds left of the usage-limit wait by the wall clock, 0 when none is active.
    int usage_limit_remaining_seconds() const { return _limit_wait.remaining_seconds(); }
    /// The whole wait's length in seconds, and the moment it ends (wall clock).
    int usage_limit_wait_seconds() const { return _limit_wait.length_seconds(); }
    const QDateTime& usage_limit_resume_at() const { return _limit_wait.resume_at(); }
    /// Usage-limit waits begun in the current (or last) batch.
    int usage_limit_waits() const { return _limit_waits; }
    /// Photographs the batch has still to run, the running one included (0 without a batch).
    int photographs_left() const;
    /// How the last batch ended (none before the first end).
    const std::optional<BatchEnding>& last_ending() const { return _last_ending; }
    const QString& current_file() const { return _current_file; }
    const QString& current_stage() const { return _current_stage; }
    const std::optional<Clock::time_point>& photograph_started() const { return _photograph_started; }
    const std::optional<Clock::time_point>& stage_started() const { return _stage_started; }
    const QString& last_shown_error() const { return _last_shown_error; }
    /// TEST_SUCCESS or TEST_FAILED of the last single test of a name, when there was one.
    std::optional<QString> last_single_test_status(const QString& file_name) const;
    std::optional<QString> last_single_test_result(const QString& file_name) const;

    // ---- Reactions to the worker's signals ------------------------------------------------

    void on_status_changed(const QString& text);
    void on_stage_changed(const QString& text);
    void on_current_file_changed(const QString& file_name);
    void on_error(const QString& text);
    void on_browser_opened();
    void on_browser_closed();
    void on_test_started(const QString& file_name);
    /// The job of the running photograph changed its status (its row follows it).
    void on_photograph_progress(const morvane::PhotographProgress& progress);
    /// The worker's one record of a photograph's end; everything after an end follows from it.
    void on_photograph_ended(const morvane::PhotographEnd& end);
    /// A worker command has been handled: drives the reopening of a browser that ended mid-batch.
    void on_command_finished(const QString& command, const QString& outcome);

  signals:
    void testSingleRequested(const QString& path, const QString& prompt);
    void cancelTestRequested();
    /// The browser ended mid-batch: open it again (same profile), then check the login.
    void openBrowserRequested();
    void loginCheckRequested();
    /// The list was replaced (refresh): every row may differ.
    void rowsReset();
    void rowChanged(int row);
    void countsChanged(const morvane::BatchCounts& counts);
    /// The control states should be evaluated now, for `reason`.
    void controlsChanged(const QString& reason);
    /// A status or stage text to show ("현재 단계", status bar, detail log).
    void statusShown(const QString& text);
    /// An error line to show (already deduplicated).
    void errorShown(const QString& line);
    /// The batch moved from one state to another (every move, once).
    void stateChanged(morvane::BatchState from, morvane::BatchState to);
    /// An interval wait began, ended, paused or resumed.
    void intervalWaitChanged();
    void intervalRemainingChanged(int seconds);
    /// A batch begins; `queue()` still holds every photograph it starts with.
    void batchStarted();
    /// A photograph of the batch ended; `runs_again` when the batch will run it once more
    /// (after a usage-limit wait or a reopened browser).
    void photographEnded(const morvane::PhotographEnd& end, bool runs_again);
    /// The batch has ended and every photograph it started has ended: the one end of every batch.
    void batchEnded(const morvane::BatchEnding& ending);
    /// A photograph of the batch could not be used at its turn (gone, emptied): it was left
    /// out of the run as a SKIPPED row, `reason` saying why, and the batch went on.
    void photographLeftOut(const QString& file_name, const QString& reason);
    /// A session failure `code` ends the batch, the rest left PENDING; `advice` says what to do.
    void batchPaused(const QString& code, const QString& advice);
    /// A usage limit is waited out until `resume_at`, when the photograph that met it runs again.
    void usageLimitWaitStarted(const QDateTime& resume_at);
    /// A usage-limit wait began, ticked or ended.
    void usageLimitWaitChanged();

  private:
    // The state and the one ending (batch_ending.cpp).
    /// Moves to `to` when the table allows it (logged, observers told); false when refused.
    bool _transition(BatchState to, const char* why);
    void _end(const BatchEnding& ending);
    void _finish_ending();
    void _stop_waits(BatchState was, const QString& reason);
    /// Whole seconds until `end` (0 when none, or past).
    int remaining_seconds(const std::optional<Clock::time_point>& end) const;

    // Starts and the queue (batch_queue.cpp).
    void _start_photograph(const QString& path);
    /// Leaves the batch photograph at `path` out of the run when it can no longer be used.
    bool _left_out_at_its_turn(const QString& path);
    void _begin_batch(std::deque<QString> queue, int interval_seconds);
    /// After an end that lets the batch go on: the next photograph (after the interval when
    /// `after_success` or a retry pass begins), or the batch's end when none is left.
    void _go_on(bool after_success);
    /// Queues the next retry pass when one is due; false when there is none.
    bool _queue_retry_pass();
    QString _retry_note(int pass) const;

    // A photograph's end (batch_photograph_end.cpp).
    void _record_single_test(const PhotographEnd& end);
    void _record_batch_end(const PhotographEnd& end, const QString& status);
    void _show_end_in_row(const PhotographEnd& end, const QString& shown_status);
    void _count_end(const PhotographEnd& end);

    // Session failures and the browser's end (batch_session_failure.cpp).
    /// Ends the batch after the session failure `code`, saying `advice` (else the code's own).
    void _pause_batch(const QString& code, const QString& advice = {});
    /// After the browser's end (`code`) during the photograph of `path`: reopen it once for
    /// that photograph, or pause the batch when it already had its reopened try.
    void _after_browser_end(const QString& code, const QString& path);
    void _reopen_browser(const QString& code, const QString& path);
    void _give_up_reopen(const QString& outcome);

    // Waits (batch_interval_wait.cpp, batch_usage_limit_wait.cpp).
    void _begin_interval_wait(const QString& completed, const QString& next);
    /// Begins waiting out the limit the end met, when the policy allows one more and its
    /// reset is within the bound.
    UsageLimitDecision _begin_usage_limit_wait(const PhotographEnd& end);

    void _set_batch_status(const QString& file_name, const QString& status, bool show_in_row);
    void _recount(const QString& reason);
    int _row_of(const QString& file_name) const;
    std::deque<QString> _paths_with_status(const QString& status) const;
    Clock::time_point _now() const;

    NowFunction _now_function;
    QTimer _interval_timer;
    QTimer _limit_timer;
    QString _prompt;
    BatchPolicy _policy;

    std::optional<SourceCompletion> _source_completion;
    std::vector<ImageFile> _files;
    std::vector<LeftOutFile> _left_out;
    std::vector<BatchRow> _rows;
    std::map<QString, QString> _batch_status;
    std::map<QString, QString> _last_single_status;
    std::map<QString, QString> _last_single_result;

    bool _browser_connected = false;
    bool _login_ready = false;

    BatchState _state = BatchState::IDLE;
    /// The ending under way (ENDING), until the running photograph's end arrives.
    BatchEnding _ending;
    std::optional<BatchEnding> _last_ending;
    /// The photograph the worker runs, from its request until its end.
    std::optional<QString> _in_flight;
    /// The photograph the batch goes on with when its wait or the reopening ends.
    QString _resume_path;
    std::deque<QString> _queue;
    int _batch_interval_seconds = 0;
    std::optional<Clock::time_point> _wait_end;

    /// The photograph whose run follows a reopening; the browser's end on it again pauses the batch.
    QString _reopened_for;
    QString _browser_end_code;
    /// The browser's own end last reported, until the browser is opened again.
    QString _browser_end_seen;
    std::map<QString, QString> _failure_codes;  ///< this batch's failures: file name -> code
    std::map<QString, int> _retry_queued;       ///< file name -> the retry pass it waits for
    std::map<QString, int> _retry_pass_of;      ///< file name -> the retry pass it last ran in
    int _retry_pass = 0;
    // Usage-limit wait.
    QString _path_of(const QString& file_name) const;
    UsageLimitWait _limit_wait;
    int _limit_waits = 0;
    BatchProgress _progress;  ///< the batch's totals; the moment's fields are filled by estimate()

    QString _current_file;
    QString _current_stage;
    QString _last_shown_error;
    std::optional<Clock::time_point> _photograph_started;
    std::optional<Clock::time_point> _stage_started;
};

/// Wires a run to a worker: the run's requests to the worker's entry points, the worker's
/// signals (queued, in emission order) to the run's reactions.
void connect_batch_run(BatchRun& run, BrowserWorker& worker);

}  // namespace morvane

Q_DECLARE_METATYPE(morvane::BatchCounts)
