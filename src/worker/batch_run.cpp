/*
 * Runs photographs through the worker one at a time, either as a single test or as a batch with
 * interval waits, retry passes and a pause on session failures. A start method picks the paths,
 * and a signal hands one path and the prompt to the worker; the worker's completed, failed or
 * stopped signal then decides whether the next photograph starts, a wait begins or the batch ends.
 * Row updates and results feed a status map keyed by file name, from which the counts and the
 * start conditions are derived. Nothing can start until a refresh has filled the file list.
 */
#include "worker/batch_run.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "config/runtime_paths.h"
#include "error_detector/error_codes.h"
#include "file_queue/file_queue.h"
#include "logger/logger.h"

namespace morvane {
namespace {

const QString PENDING = QStringLiteral("PENDING");
const QString SUCCESS = QStringLiteral("SUCCESS");
const QString FAILED = QStringLiteral("FAILED");
const QString STOPPED = QStringLiteral("STOPPED");

constexpr std::string_view REOPEN_CODES[] = {
    "BROWSER_NOT_FOUND",
    "BROWSER_EXECUTABLE_INVALID",
    "BROWSER_CHANNEL_LAUNCH_FAILED",
    "BROWSER_PROFILE_CONFLICT",
    "BROWSER_PROFILE_PERMISSION_DENIED",
    "BROWSER_LAUNCH_FAILED",
    "CDP_PORT_ALLOCATION_FAILED",
    "BROWSER_PROCESS_START_FAILED",
    "BROWSER_PROCESS_EXITED",
    "CDP_ENDPOINT_TIMEOUT",
    "CDP_CONNECTION_FAILED",
    "CDP_CONTEXT_NOT_FOUND",
    "BROWSER_SHUTDOWN_TIMEOUT",
};

struct SessionFailure {
    const char* code;
    const char* advice;
};

// Codes that pause a batch when the policy asks for it and that no retry pass takes up. Each
// advice is the opening of a sentence which session_failure_advice completes with the "전체 시작"
// instruction, so a new entry needs the same open ending.
constexpr SessionFailure SESSION_FAILURES[] = {
    {"LOGIN_REQUIRED", "브라우저에서 로그인한 뒤"},
    {"CAPTCHA_REQUIRED", "브라우저에서 CAPTCHA 확인을 마친 뒤"},
    {"SECURITY_REQUIRED", "브라우저에서 보안 인증을 마친 뒤"},
    {"USAGE_LIMIT", "사용 한도가 풀린 뒤"},
    {"USAGE_LIMIT_REACHED", "사용 한도가 풀린 뒤"},
    {"BROWSER_CLOSED", "\"브라우저 열기\"로 브라우저를 다시 열고 로그인을 확인한 뒤"},
    {"BROWSER_CRASH", "\"브라우저 열기\"로 브라우저를 다시 열고 로그인을 확인한 뒤"},
    {"BROWSER_PROCESS_EXITED", "\"브라우저 열기\"로 브라우저를 다시 열고 로그인을 확인한 뒤"},
    {"DISK_FULL", "디스크 공간을 확보한 뒤"},
    {"OUTPUT_PERMISSION", "결과 폴더의 쓰기 권한을 확인한 뒤"},
};

const SessionFailure* session_failure(const QString& code) {
    for (const SessionFailure& failure : SESSION_FAILURES) {
        if (code == QLatin1String(failure.code)) return &failure;
    }
    return nullptr;
}

bool is_processing(const QString& status) {
    static const QStringList processing = {"SENDING",    "UPLOADED",    "UPLOADING",
                                           "GENERATING", "DOWNLOADING", "IMAGE_DETECTED"};
    return processing.contains(status);
}

QString file_name_of(const std::filesystem::path& path) {
    return QString::fromStdString(paths::utf8_string(path.filename()));
}

QString file_name_of(const QString& path) {
    return file_name_of(paths::path_from_utf8(path.toStdString()));
}

std::string text(const QString& value) {
    return value.toStdString();
}

/// An error head that names a code: letters of any script, digits and underscores.
bool is_code_word(const QString& head) {
    static const QRegularExpression word(QStringLiteral("^[\\p{L}\\p{N}_]+$"));
    return !head.isEmpty() && word.match(head).hasMatch();
}

// Tells a bare code from an ordinary word when no colon follows: "DISK_FULL" passes, "Failed" does
// not, and a word in a script without case, or digits alone, fails for want of an upper-case
// letter.
bool has_upper_and_no_lower(const QString& head) {
    bool upper = false;
    for (const QChar c : head) {
        if (c.isLower()) return false;
        if (c.isUpper()) upper = true;
    }
    return upper;
}

}  // namespace

// Fractions are cut off, so 3725.9 gives "01:02:05". Negative, infinite and NaN input gives
// "00:00:00", which also keeps the cast to an integer defined. Two digits is a minimum: 100 hours
// print as "100:00:00".
QString format_elapsed(double seconds) {
    const long long whole = seconds > 0 && std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Splits the text into a code and a detail, then has them summarized. "DISK_FULL: no space" gives
// the code DISK_FULL and the detail "no space"; "DISK_FULL" alone is both code and detail;
// "Failed" alone becomes the detail of GUI_ERROR. With a colon, any single word counts as a code,
// whatever its case.
QString gui_error_line(const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString head = (colon < 0 ? text : text.left(colon)).trimmed();
    const bool colon_followed = colon >= 0;
    const bool names_code = is_code_word(head) && (colon_followed || has_upper_and_no_lower(head));
    const QString code = names_code ? head : QStringLiteral("GUI_ERROR");
    // A sentence that merely holds a colon ("Image file is empty: a.jpg") keeps its words.
    QString detail = names_code && colon_followed ? text.mid(colon + 1).trimmed() : text;
    // The part after the marker is set aside before the summary and put back behind it, so
    // summarizing the detail cannot alter it. The length limit below applies to the joined line,
    // so an overlong line loses its end, this part first.
    QString suffix;
    const QString marker = QStringLiteral(" | 오류 자료:");
    if (const qsizetype at = detail.indexOf(marker); at >= 0) {
        suffix = QStringLiteral(" | 오류 자료: ") + detail.mid(at + marker.size()).trimmed();
        detail = detail.left(at);
    }
    const QString line =
        QString::fromStdString(summarize_gui_error(code.toStdString(), detail.toStdString())) + suffix;
    return line.left(static_cast<qsizetype>(GUI_ERROR_MAX_CHARACTERS));
}

// Compares prefixes, so a line that goes on after its code, as in "CDP_CONNECTION_FAILED: ...",
// still matches. The code has to stand at the very start and in this exact case.
bool error_allows_reopen(const QString& line) {
    return std::any_of(std::begin(REOPEN_CODES), std::end(REOPEN_CODES), [&](std::string_view code) {
        return line.startsWith(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())));
    });
}

// A negative retry count is taken as no retry passes.
BatchPolicy batch_policy(const AppConfig& config) {
    return {.pause_on_session_failure = config.pause_batch_on_session_failure,
            .retry_passes = std::max(0, config.retry_count)};
}

bool is_session_failure(const QString& code) {
    return session_failure(code) != nullptr;
}

QString session_failure_advice(const QString& code) {
    const SessionFailure* failure = session_failure(code);
    if (!failure) return {};
    return QStringLiteral(
               "%1: 일괄 작업을 멈췄습니다. %2 \"전체 시작\"을 누르면 남은 사진부터 이어서 진행합니다.")
        .arg(code, QString::fromUtf8(failure->advice));
}

BatchRun::BatchRun(QObject* parent, NowFunction now) : QObject(parent), _now_function(std::move(now)) {
    // A queued connection can carry BatchCounts only if the type is known to Qt's meta-object
    // system.
    qRegisterMetaType<BatchCounts>();
    _interval_timer.setInterval(1000);
    connect(&_interval_timer, &QTimer::timeout, this, &BatchRun::interval_tick);
}

// A clock passed to the constructor replaces the steady reading everywhere in this class, so
// elapsed times and wait deadlines follow one source.
BatchRun::Clock::time_point BatchRun::_now() const {
    return _now_function ? _now_function() : Clock::now();
}

// ---- File list --------------------------------------------------------------------------

bool BatchRun::refresh(const std::filesystem::path& input_dir) {
    // The statuses on display are saved first, because the rows are cleared further down and
    // rebuilt from the new file list.
    std::map<QString, QString> shown;
    for (const BatchRow& row : _rows) shown.emplace(row.source_name, row.status);
    std::vector<ImageFile> files;
    // The folder is read into a local list, so a failure leaves the present files, rows and
    // statuses as they were.
    try {
        files = FileQueue(input_dir).refresh();
    } catch (const std::exception& failure) {
        show_error(QString::fromStdString(failure.what()));
        return false;
    }
    _files = std::move(files);
    _rows.clear();
    for (const ImageFile& file : _files) {
        const QString name = file_name_of(file.path);
        QString status = PENDING;
        // A known batch status outranks the one on display, so the outcome of a single test, which
        // changes the row but not the batch status, gives way on a refresh. Entries are not
        // removed when a file leaves the folder; a file of the same name that comes back gets its
        // former status again.
        if (const auto known = _batch_status.find(name); known != _batch_status.end()) {
            status = known->second;
        } else if (const auto row = shown.find(name);
                   row != shown.end() && !row->second.trimmed().isEmpty()) {
            status = row->second.trimmed().toUpper();
        }
        _batch_status[name] = status;
        _rows.push_back({name, status, {}, {}, {}});
    }
    emit rowsReset();
    _recount(QStringLiteral("photo_refresh_completed"));
    emit controlsChanged(QStringLiteral("photo_refresh_completed"));
    return true;
}

// Looks in the status map first, then at the row, and treats a name found in neither as PENDING.
// Only the row's text is trimmed and put in upper case; a map entry is returned exactly as stored.
QString BatchRun::batch_status(const QString& file_name) const {
    if (const auto known = _batch_status.find(file_name); known != _batch_status.end()) return known->second;
    if (const int row = _row_of(file_name);
        row >= 0 && !_rows[static_cast<std::size_t>(row)].status.isEmpty()) {
        return _rows[static_cast<std::size_t>(row)].status.trimmed().toUpper();
    }
    return PENDING;
}

// Walks the current files rather than the status map, so entries left over from files no longer
// listed do not count. A status that belongs to none of the groups adds to the total alone.
BatchCounts BatchRun::counts() const {
    BatchCounts counts;
    for (const ImageFile& file : _files) {
        const QString status = batch_status(file_name_of(file.path));
        ++counts.total;
        if (status == PENDING) ++counts.pending;
        if (is_processing(status)) ++counts.processing;
        if (status == SUCCESS) ++counts.success;
        if (status == FAILED) ++counts.failed;
        if (status == QLatin1String("SKIPPED")) ++counts.skipped;
    }
    return counts;
}

void BatchRun::_recount(const QString& reason) {
    const BatchCounts c = counts();
    const std::string values =
        "total=" + std::to_string(c.total) + " pending=" + std::to_string(c.pending) +
        " processing=" + std::to_string(c.processing) + " success=" + std::to_string(c.success) +
        " failed=" + std::to_string(c.failed) + " skipped=" + std::to_string(c.skipped);
    logging::info("[PHOTO_COUNT_STATE] " + values + " reason=" + text(reason));
    // Each file should fall into exactly one group. A mismatch is only logged; the counts still go
    // out to the listeners.
    if (c.total != c.pending + c.processing + c.success + c.failed + c.skipped) {
        logging::error("[PHOTO_COUNT_INVARIANT] " + values + " reason=" + text(reason) +
                       " result=INVALID action=RECALCULATE_FROM_MODEL");
    }
    emit countsChanged(c);
}

int BatchRun::_row_of(const QString& file_name) const {
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        if (_rows[i].source_name == file_name) return static_cast<int>(i);
    }
    return -1;
}

// Keeps the order of the file list, which thereby becomes the order of a batch. Full paths are
// returned because the worker is given a path, while statuses are looked up by file name.
std::deque<QString> BatchRun::_paths_with_status(const QString& status) const {
    std::deque<QString> paths;
    for (const ImageFile& file : _files) {
        if (batch_status(file_name_of(file.path)) == status) {
            paths.push_back(QString::fromStdString(paths::utf8_string(file.path)));
        }
    }
    return paths;
}

void BatchRun::set_batch_status(const QString& file_name, const QString& status) {
    _set_batch_status(file_name, status, true);
}

void BatchRun::_set_batch_status(const QString& file_name, const QString& status, bool show_in_row) {
    _batch_status[file_name] = status;
    if (!show_in_row) return;
    if (const int row = _row_of(file_name); row >= 0) {
        _rows[static_cast<std::size_t>(row)].status = status;
        emit rowChanged(row);
    }
}

// ---- Start condition and operations ---------------------------------------------------------

void BatchRun::set_prompt(const QString& prompt) {
    _prompt = prompt;
}

// An interval wait is not covered here, since no photograph is running during one; start_all and
// retry_failed test for it themselves.
bool BatchRun::can_start_work() const {
    return !_photograph_running && (_browser_connected || _login_ready) && _login_ready &&
           !_prompt.trimmed().isEmpty();
}

bool BatchRun::can_start_all() const {
    return can_start_work() && counts().pending >= 1;
}
bool BatchRun::can_retry_failed() const {
    return can_start_work() && counts().failed >= 1;
}

// The row number can index the files because refresh builds one row for each file in the same
// order.
bool BatchRun::can_test_single(int row) const {
    return can_start_work() && row >= 0 && static_cast<std::size_t>(row) < _files.size();
}

// A batch stays BATCH between two photographs too, as the batch flag is tested before the running
// flag.
RunMode BatchRun::run_mode() const {
    if (_batch_active) return RunMode::BATCH;
    return _photograph_running ? RunMode::SINGLE_TEST : RunMode::IDLE;
}

void BatchRun::start_single(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= _files.size()) {
        show_error(QStringLiteral("선택한 사진이 없습니다."));
        return;
    }
    // The batch flag has to be down before the start: on_row_updated and the completion handlers
    // use it to tell a single test from a batch item. The queue is emptied so that nothing follows
    // the test.
    _batch_active = false;
    _queue.clear();
    _retry_pass_of.clear();
    _start_photograph(QString::fromStdString(paths::utf8_string(_files[static_cast<std::size_t>(row)].path)));
}

bool BatchRun::start_all(int interval_seconds) {
    // During an interval wait the running batch still owns the next start.
    if (!can_start_work() || _wait_active) {
        emit controlsChanged(QStringLiteral("full_start_blocked"));
        return false;
    }
    std::deque<QString> queue = _paths_with_status(PENDING);
    if (queue.empty()) {
        emit controlsChanged(QStringLiteral("no_pending_items"));
        return false;
    }
    _begin_batch(std::move(queue), interval_seconds);
    return true;
}

bool BatchRun::retry_failed(int interval_seconds) {
    std::deque<QString> queue = _paths_with_status(FAILED);
    // The same conditions as for a full start, but over the FAILED photographs. Their status stays
    // FAILED until a row update or a result replaces it.
    if (!can_start_work() || _wait_active || queue.empty()) {
        emit controlsChanged(QStringLiteral("retry_failed_blocked"));
        return false;
    }
    _begin_batch(std::move(queue), interval_seconds);
    return true;
}

// The queue must not be empty, because its front is taken without a check; both callers make sure
// of that. Everything left from an earlier batch (failure codes, retry notes, pass number,
// progress) is reset before the first start. The interval is fixed here for the whole batch, and a
// negative one counts as zero.
void BatchRun::_begin_batch(std::deque<QString> queue, int interval_seconds) {
    _queue = std::move(queue);
    _failure_codes.clear();
    _retry_queued.clear();
    _retry_pass_of.clear();
    _retry_pass = 0;
    _progress = {.total = static_cast<int>(_queue.size()), .interval_seconds = std::max(0, interval_seconds)};
    _batch_active = true;
    _batch_interval_seconds = std::max(0, interval_seconds);
    logging::info(
        "[TASK_INTERVAL_CONFIG] configured_minutes=" + std::to_string(_batch_interval_seconds / 60) +
        " captured_seconds=" + std::to_string(_batch_interval_seconds) + " run_mode=BATCH result=APPLIED");
    emit controlsChanged(QStringLiteral("worker_started"));
    const QString first = _queue.front();
    _queue.pop_front();
    _start_photograph(first);
}

void BatchRun::_start_photograph(const QString& path) {
    const QString name = file_name_of(path);
    // A photograph waiting for a retry gets its pass number only when it starts. From then on
    // on_row_updated puts the retry note in front of its messages.
    if (const auto queued = _retry_queued.find(name); queued != _retry_queued.end()) {
        _retry_pass_of[name] = queued->second;
        _retry_queued.erase(queued);
    }
    // The state is set before the request goes out. Through connect_batch_run the emission calls
    // the worker's slot directly, so whatever that slot triggers at once already finds the
    // photograph marked as running.
    on_test_started(name);
    emit testSingleRequested(path, _prompt);
}

void BatchRun::cancel() {
    // During a wait no photograph is running that could report a stop, so the batch is ended right
    // here. Otherwise the flags stay up until the worker's stopped, failed or completed signal
    // arrives. The cancel request goes to the worker in both cases.
    if (_wait_active) {
        cancel_interval_wait(QStringLiteral("user_stop"));
        _queue.clear();
        end_batch();
        _photograph_running = false;
        emit controlsChanged(QStringLiteral("interval_cancelled"));
    }
    emit cancelTestRequested();
}

void BatchRun::end_batch() {
    // The flag is read before it is cleared, so batchEnded is emitted once for a batch however
    // often this is called, and not at all after a single test.
    const bool was_active = _batch_active;
    _batch_active = false;
    _queue.clear();
    if (was_active) emit batchEnded();
}

// ---- Interval wait ------------------------------------------------------------------------

int BatchRun::interval_remaining_seconds() const {
    if (!_wait_active || !_wait_end) return 0;
    // Derived from the deadline rather than by counting ticks, so late or lost timer events do not
    // stretch the wait. The fraction is cut off: 59.4 s gives 59, and anything under one second
    // gives 0, which interval_tick takes as the end of the wait.
    const double left = std::chrono::duration<double>(*_wait_end - _now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The caller has already taken the next path off the queue, so for the length of the wait it lives
// only in _next_item. The wait state is complete before the first signal, because listeners may
// ask for the remaining time at once.
void BatchRun::_begin_interval_wait(const QString& completed, const QString& next) {
    _wait_active = true;
    _wait_paused = false;
    _next_item = next;
    _wait_start = _now();
    _wait_end = *_wait_start + std::chrono::seconds(_batch_interval_seconds);
    _current_stage = QStringLiteral("다음 사진 작업 대기 중");
    emit statusShown(_current_stage);
    _interval_timer.start();
    emit intervalWaitChanged();
    emit controlsChanged(QStringLiteral("interval_wait_start"));
    logging::info("[TASK_INTERVAL_WAIT_START] completed_item_id=" + text(completed) + " next_item_id=" +
                  text(file_name_of(next)) + " interval_seconds=" + std::to_string(_batch_interval_seconds) +
                  " queue_remaining=" + std::to_string(_queue.size()) + " result=WAITING");
}

void BatchRun::interval_tick() {
    if (!_wait_active || _wait_paused) return;
    const int remaining = interval_remaining_seconds();
    const std::string next = _next_item ? text(file_name_of(*_next_item)) : "-";
    emit intervalRemainingChanged(remaining);
    logging::info("[TASK_INTERVAL_WAIT_TICK] next_item_id=" + next +
                  " remaining_seconds=" + std::to_string(remaining) + " paused=false");
    // Listeners have been sent the 0 by now, so a countdown on display reaches its end before the
    // next photograph starts.
    if (remaining > 0) return;
    _interval_timer.stop();
    _wait_active = false;
    // The wait is cleared and its item taken out before the start below, so the new photograph
    // does not run with a wait still marked as active.
    const std::optional<QString> item = std::exchange(_next_item, std::nullopt);
    logging::info("[TASK_INTERVAL_WAIT_COMPLETE] next_item_id=" + next + " elapsed_seconds=" +
                  std::to_string(_batch_interval_seconds) + " decision=START_NEXT_TASK");
    emit intervalWaitChanged();
    // If the batch has ended in the meantime the item is dropped, and only the controls are
    // brought up to date.
    if (_batch_active && item) {
        _start_photograph(*item);
    } else {
        emit controlsChanged(QStringLiteral("interval_wait_cancelled"));
    }
}

BatchEstimate BatchRun::estimate() const {
    // Works on a copy: the stored progress holds just the totals, and the live parts (running
    // time, wait left) are filled in for this moment. A single test does not count as running, so
    // it adds nothing to the estimate.
    BatchProgress now = _progress;
    now.running = _batch_active && _photograph_running;
    if (now.running && _photograph_started) {
        now.running_seconds = std::chrono::duration<double>(_now() - *_photograph_started).count();
    }
    now.waiting = _wait_active;
    now.wait_remaining_seconds = interval_remaining_seconds();
    return estimate_batch(now);
}

void BatchRun::toggle_pause() {
    // Only an interval wait can be paused; while a photograph is running the call does nothing.
    if (!_wait_active) return;
    _wait_paused = !_wait_paused;
    const std::string next = _next_item ? text(file_name_of(*_next_item)) : "-";
    if (_wait_paused) {
        _interval_timer.stop();
        logging::info("[TASK_INTERVAL_PAUSE] next_item_id=" + next);
    } else {
        _interval_timer.start();
        logging::info("[TASK_INTERVAL_RESUME] next_item_id=" + next);
    }
    emit intervalWaitChanged();
    emit controlsChanged(QStringLiteral("interval_pause_toggle"));
}

void BatchRun::cancel_interval_wait(const QString& reason) {
    if (!_wait_active) return;
    // Logged before the reset, since the remaining time and the next item are gone afterwards. The
    // queue and the batch flag are left alone, so the caller decides whether the batch ends. The
    // dropped item is not put back in the queue, and its status stays as it was.
    logging::info("[TASK_INTERVAL_CANCEL] reason=" + text(reason) +
                  " remaining_seconds=" + std::to_string(interval_remaining_seconds()) + " next_item_id=" +
                  (_next_item ? text(file_name_of(*_next_item)) : "-") + " result=CANCELLED");
    _interval_timer.stop();
    _wait_active = false;
    _wait_paused = false;
    _next_item.reset();
    emit intervalWaitChanged();
}

// ---- Errors -------------------------------------------------------------------------------

void BatchRun::show_error(const QString& text_in) {
    const QString line = gui_error_line(text_in);
    // The same line twice in a row is shown once. on_test_started clears the memory, so the next
    // photograph can show the same error again.
    if (line == _last_shown_error) return;
    _last_shown_error = line;
    emit errorShown(line);
}

std::optional<QString> BatchRun::last_single_test_status(const QString& file_name) const {
    const auto found = _last_single_status.find(file_name);
    return found == _last_single_status.end() ? std::nullopt : std::optional(found->second);
}

std::optional<QString> BatchRun::last_single_test_result(const QString& file_name) const {
    const auto found = _last_single_result.find(file_name);
    return found == _last_single_result.end() ? std::nullopt : std::optional(found->second);
}

// ---- Reactions ----------------------------------------------------------------------------

void BatchRun::on_status_changed(const QString& status) {
    emit statusShown(status);
    // Login is recognized by this exact text, and nothing else in this class raises the flag. If
    // the worker's wording changes without this line, no work can be started. Stage reports pass
    // through here as well.
    if (status == QStringLiteral("로그인 완료")) {
        _login_ready = true;
        emit controlsChanged(QStringLiteral("selection_changed"));
    }
}

void BatchRun::on_stage_changed(const QString& stage) {
    // The stage clock restarts only when the stage changes, so a repeated report of the same stage
    // does not reset its elapsed time.
    if (_current_stage != stage) _stage_started = _now();
    _current_stage = stage;
    on_status_changed(stage);
}

void BatchRun::on_current_file_changed(const QString& file_name) {
    _current_file = file_name;
}

void BatchRun::on_error(const QString& error) {
    show_error(error);
}

void BatchRun::on_browser_opened() {
    _browser_connected = true;
    emit controlsChanged(QStringLiteral("browser_connected"));
}

void BatchRun::on_browser_closed() {
    _browser_connected = false;
    // A closed browser also takes the login with it, so starts stay blocked until the login status
    // is reported again.
    _login_ready = false;
    emit controlsChanged(QStringLiteral("browser_closed"));
}

void BatchRun::on_test_started(const QString& file_name) {
    // Runs twice for one photograph when the worker reports the start too: first from
    // _start_photograph, then from the worker's signal. The check keeps the first start time, so
    // the second call cannot shorten the measured run.
    if (!_photograph_running) {
        _photograph_started = _now();
        _stage_started = _photograph_started;
    }
    _photograph_running = true;
    _last_shown_error.clear();
    _current_file = file_name;
    emit controlsChanged(QStringLiteral("worker_started"));
}

// Follows a failure. The next photograph in the queue starts at once, without the interval; the
// wait is kept only when a retry pass begins, ahead of its first photograph. With the queue empty
// and no pass to add, the batch ends.
void BatchRun::_start_next_or_end() {
    const bool pass_begins = _queue_retry_pass();
    if (_batch_active && !_queue.empty()) {
        const QString next = _queue.front();
        _queue.pop_front();
        if (pass_begins && _batch_interval_seconds > 0) {
            _begin_interval_wait(_current_file, next);
        } else {
            _start_photograph(next);
        }
        return;
    }
    end_batch();
    emit controlsChanged(QStringLiteral("selection_changed"));
}

void BatchRun::on_test_completed(const QString& file_name) {
    if (_batch_active) {
        ++_progress.succeeded;
        // Measured before anything new starts, because _photograph_started is overwritten by the
        // next start. Only successes add their time, so failures do not distort the mean.
        if (_photograph_started) {
            _progress.succeeded_seconds +=
                std::chrono::duration<double>(_now() - *_photograph_started).count();
        }
        _set_batch_status(file_name, SUCCESS, true);
        logging::info("[BATCH_ITEM_COMPLETE] source_path=" + text(file_name) +
                      " new_status=SUCCESS result_exists=" +
                      (_last_single_result.contains(file_name) ? "true" : "false"));
    }
    // Has to fall before the next start, since on_test_started takes a new start time only while
    // this is false.
    _photograph_running = false;
    _current_file = file_name;
    _failure_codes.erase(file_name);
    _recount(QStringLiteral("single_test_completed"));
    // Refills an empty queue with failed photographs, if passes are left, before the check below
    // decides that the batch is over. Unlike after a failure, each photograph that follows a
    // success waits for the interval, when one is set.
    _queue_retry_pass();
    if (_batch_active && !_queue.empty()) {
        const QString next = _queue.front();
        _queue.pop_front();
        if (_batch_interval_seconds > 0) {
            _begin_interval_wait(file_name, next);
        } else {
            _start_photograph(next);
        }
        return;
    }
    // Remembered because end_batch clears the flag; after a single test the final count is
    // skipped.
    const bool ended = _batch_active;
    end_batch();
    if (ended) {
        _recount(QStringLiteral("batch_complete"));
        const BatchCounts c = counts();
        logging::info(
            "[BATCH_FINAL_SYNC] phase=after_worker_cleanup displayed_pending=" + std::to_string(c.pending) +
            " displayed_success=" + std::to_string(c.success) + " result=CONSISTENT");
    }
    emit controlsChanged(QStringLiteral("selection_changed"));
}

void BatchRun::on_test_failed(const QString& code, const QString&) {
    // Does nothing unless a wait is under way, in which case its timer must not start another
    // photograph behind this failure.
    cancel_interval_wait(QStringLiteral("batch_error"));
    // The photograph that hit the wall goes back to PENDING, so "전체 시작" starts with it.
    const bool pause = _batch_active && _policy.pause_on_session_failure && is_session_failure(code);
    if (_batch_active && !_current_file.isEmpty()) {
        // A pause leaves the photograph unfinished instead of failed, so the failure total below
        // is not raised for it either. The code is stored in both cases, and _queue_retry_pass
        // reads it later.
        _set_batch_status(_current_file, pause ? PENDING : FAILED, true);
        _failure_codes[_current_file] = code;
        if (!pause) ++_progress.failed;
    }
    _photograph_running = false;
    _recount(QStringLiteral("single_test_failed"));
    if (pause) {
        _pause_batch(code);
        return;
    }
    _start_next_or_end();
}

// Adds a pass only when the queue has run dry, so every photograph gets its first try before one
// gets a second. With 2 passes and 3 failures, the 3 run again in pass 1 and those that fail once
// more run in pass 2; after that they stay FAILED.
bool BatchRun::_queue_retry_pass() {
    if (!_batch_active || !_queue.empty() || _retry_pass >= _policy.retry_passes) return false;
    std::deque<QString> retry;
    for (const ImageFile& file : _files) {
        const QString name = file_name_of(file.path);
        const auto failure = _failure_codes.find(name);
        // Only failures of this batch carry a code, as the codes are cleared when a batch begins.
        // The status test leaves out a photograph that has been given another status since it
        // failed.
        if (failure == _failure_codes.end() || batch_status(name) != FAILED) continue;
        const QString& code = failure->second;
        // Codes that call for a stop or for action by the user are left out, so such a photograph
        // stays FAILED through the remaining passes.
        if (is_stop_required(code.toStdString()) || is_session_failure(code)) continue;
        retry.push_back(QString::fromStdString(paths::utf8_string(file.path)));
    }
    if (retry.empty()) return false;
    ++_retry_pass;
    // Photographs about to run again count as unfinished, not failed, while the total stays the
    // same. With 10 in total, 7 done and 3 failed, retrying 2 leaves 1 failed, and the estimate
    // again sees 10 - 7 - 1 = 2 to go.
    _progress.failed -= static_cast<int>(retry.size());
    logging::info("[BATCH_RETRY_PASS] pass=" + std::to_string(_retry_pass) + "/" +
                  std::to_string(_policy.retry_passes) + " items=" + std::to_string(retry.size()));
    for (const QString& path : retry) {
        const QString name = file_name_of(path);
        _retry_queued[name] = _retry_pass;
        logging::info("[BATCH_RETRY] pass=" + std::to_string(_retry_pass) + " source_path=" + text(name) +
                      " previous_code=" + text(_failure_codes[name]) + " decision=RETRY");
        if (const int row = _row_of(name); row >= 0) {
            BatchRow& shown = _rows[static_cast<std::size_t>(row)];
            // The earlier error stays readable behind the note while the photograph waits, as in
            // "재시도 1/2회차 대기 | " followed by the old message.
            shown.error_message = _retry_note(_retry_pass) + QStringLiteral(" 대기 | ") + shown.error_message;
            emit rowChanged(row);
        }
    }
    _queue = std::move(retry);
    return true;
}

QString BatchRun::_retry_note(int pass) const {
    return QStringLiteral("재시도 %1/%2회차").arg(pass).arg(_policy.retry_passes);
}

void BatchRun::_pause_batch(const QString& code) {
    // Kept for on_row_updated: a final row update for this photograph that arrives after the batch
    // has ended must not be taken for a single test's result.
    _paused_file = _current_file;
    logging::warning("[BATCH_PAUSED] code=" + text(code) + " source_path=" + text(_current_file) +
                     " queue_remaining=" + std::to_string(_queue.size()) + " decision=KEEP_PENDING");
    end_batch();
    // Sent past show_error, so the advice is neither summarized nor dropped as a repeat. Storing
    // it still keeps show_error from showing the identical line right after it.
    _last_shown_error = session_failure_advice(code);
    emit errorShown(_last_shown_error);
    emit controlsChanged(QStringLiteral("selection_changed"));
}

void BatchRun::on_test_stopped(const QString&) {
    // No batch status is changed here; the photographs still in the queue keep theirs, so a later
    // start can pick them up again.
    cancel_interval_wait(QStringLiteral("user_stop"));
    _photograph_running = false;
    end_batch();
    emit controlsChanged(QStringLiteral("selection_changed"));
}

// Sorts an update three ways. A final status outside a batch is a single test's result and goes to
// the single-test maps, leaving the batch status alone. A final status for the photograph that
// paused the batch changes neither. Everything else becomes the batch status.
void BatchRun::on_row_updated(const TableRowUpdate& update) {
    const bool ended = update.status == FAILED || update.status == STOPPED || update.status == SUCCESS;
    const bool paused_item = !_batch_active && ended && update.source_name == _paused_file;
    if (paused_item) {
        // Used up by one update, so a later single test of the same photograph is recorded like
        // any other.
        _paused_file.clear();
    } else if (!_batch_active && ended) {
        const QString status =
            update.status == SUCCESS ? QStringLiteral("TEST_SUCCESS") : QStringLiteral("TEST_FAILED");
        _last_single_status[update.source_name] = status;
        _last_single_result[update.source_name] = update.result_path;
        logging::info("[SINGLE_TEST_RESULT] source_path=" + text(update.source_name) + " last_test_status=" +
                      text(status) + " batch_status=" + text(batch_status(update.source_name)) +
                      " batch_state_changed=false");
    } else {
        _batch_status[update.source_name] = update.status;
    }
    if (const int row = _row_of(update.source_name); row >= 0) {
        BatchRow& shown = _rows[static_cast<std::size_t>(row)];
        // The row shows what just happened, even for a single test whose batch status is
        // unchanged. The paused photograph is the exception: its row says PENDING, in line with
        // its batch status, though the error message is still shown.
        shown.status = paused_item ? PENDING : update.status;
        shown.result_name = update.result_path.isEmpty() ? QString() : file_name_of(update.result_path);
        shown.completed_at = update.completed_at;
        const auto pass = _retry_pass_of.find(update.source_name);
        const QString note = pass == _retry_pass_of.end() ? QString() : _retry_note(pass->second);
        // Joins the retry note and the message with a bar only when both exist, so neither a lone
        // note nor a lone message gets a stray separator.
        shown.error_message = note.isEmpty() ? update.error_message
                              : update.error_message.isEmpty()
                                  ? note
                                  : note + QStringLiteral(" | ") + update.error_message;
        emit rowChanged(row);
    }
    _recount(QStringLiteral("row_update"));
}

// Call once for each pair, since a second call would deliver every signal twice. The two requests
// use direct connections, so the worker's slots run in the emitting thread at the moment of the
// signal, and a cancel does not wait for the worker's event loop. The reports back use Qt's
// default, which queues them to the run's thread when the worker emits from another one, so the
// state here needs no lock against them.
void connect_batch_run(BatchRun& run, BrowserWorker& worker) {
    QObject::connect(&run, &BatchRun::testSingleRequested, &worker, &BrowserWorker::test_single_image,
                     Qt::DirectConnection);
    QObject::connect(&run, &BatchRun::cancelTestRequested, &worker, &BrowserWorker::cancel_current_test,
                     Qt::DirectConnection);
    QObject::connect(&worker, &BrowserWorker::statusChanged, &run, &BatchRun::on_status_changed);
    QObject::connect(&worker, &BrowserWorker::stageChanged, &run, &BatchRun::on_stage_changed);
    QObject::connect(&worker, &BrowserWorker::currentFileChanged, &run, &BatchRun::on_current_file_changed);
    QObject::connect(&worker, &BrowserWorker::errorOccurred, &run, &BatchRun::on_error);
    QObject::connect(&worker, &BrowserWorker::browserOpened, &run, &BatchRun::on_browser_opened);
    QObject::connect(&worker, &BrowserWorker::browserClosed, &run, &BatchRun::on_browser_closed);
    QObject::connect(&worker, &BrowserWorker::singleTestStarted, &run, &BatchRun::on_test_started);
    QObject::connect(&worker, &BrowserWorker::singleTestCompleted, &run, &BatchRun::on_test_completed);
    QObject::connect(&worker, &BrowserWorker::singleTestFailed, &run, &BatchRun::on_test_failed);
    QObject::connect(&worker, &BrowserWorker::singleTestStopped, &run, &BatchRun::on_test_stopped);
    QObject::connect(&worker, &BrowserWorker::tableRowUpdated, &run, &BatchRun::on_row_updated);
}

}  // namespace morvane
