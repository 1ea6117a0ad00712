/*
 * Keeps the photograph list with its statuses and rows, derives the counts and start conditions
 * from them, and turns the worker's plain signals into flags and control updates. refresh rebuilds
 * the rows from a scan, carrying statuses over by file name; _batch_status is the record the
 * counts and queues read, while a row's status is what is shown and may differ. The browser and
 * login flags set by the reactions decide whether work can start. connect_batch_run ties requests
 * and reactions to a worker.
 */
#include "worker/batch_run.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "error_detector/error_codes.h"
#include "file_queue/file_queue.h"
#include "logger/logger.h"
#include "worker/batch_items.h"
#include "worker/prompt_files.h"

// The run's file list, its start conditions, its errors and the worker's plain reactions;
// the queue, the session failures and the interval wait live in their own files.

namespace morvane {
using namespace batch_items;
namespace {

// A status that is neither listed here nor one of the four others counted in counts() raises only
// the total and trips the check in _recount.
bool is_processing(const QString& status) {
    static const QStringList processing = {"SENDING",    "UPLOADED",    "UPLOADING",
                                           "GENERATING", "DOWNLOADING", "IMAGE_DETECTED"};
    return processing.contains(status);
}

/// An error head that names a code: letters of any script, digits and underscores.
bool is_code_word(const QString& head) {
    static const QRegularExpression word(QStringLiteral("^[\\p{L}\\p{N}_]+$"));
    return !head.isEmpty() && word.match(head).hasMatch();
}

// Digits, underscores and scripts without case count as neither, so "HTTP_500" passes while "123"
// or a Korean word does not.
bool has_upper_and_no_lower(const QString& head) {
    bool upper = false;
    for (const QChar c : head) {
        if (c.isLower()) return false;
        if (c.isUpper()) upper = true;
    }
    return upper;
}

}  // namespace

// Splits the text into a code and a detail, summarizes them, then puts the artifact suffix back
// on.
QString gui_error_line(const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString head = (colon < 0 ? text : text.left(colon)).trimmed();
    const bool colon_followed = colon >= 0;
    // With a colon, any single word is a code, as in "Timeout: no answer". Without one it must
    // also be in capitals, so "BROWSER_CLOSED" is a code but "Failed" becomes the detail of
    // GUI_ERROR.
    const bool names_code = is_code_word(head) && (colon_followed || has_upper_and_no_lower(head));
    const QString code = names_code ? head : QStringLiteral("GUI_ERROR");
    // A sentence that merely holds a colon ("Image file is empty: a.jpg") keeps its words.
    QString detail = names_code && colon_followed ? text.mid(colon + 1).trimmed() : text;
    QString suffix;
    const QString marker = QStringLiteral(" | 오류 자료:");
    // The suffix is cut off before the summary and appended after it, so summarizing cannot
    // shorten or alter it.
    if (const qsizetype at = detail.indexOf(marker); at >= 0) {
        suffix = QStringLiteral(" | 오류 자료: ") + detail.mid(at + marker.size()).trimmed();
        detail = detail.left(at);
    }
    const QString line =
        QString::fromStdString(summarize_gui_error(code.toStdString(), detail.toStdString())) + suffix;
    // The limit covers the suffix as well, which stands last and is therefore cut first.
    return line.left(static_cast<qsizetype>(GUI_ERROR_MAX_CHARACTERS));
}

BatchRun::BatchRun(QObject* parent, NowFunction now, UsageLimitWait::WallClock wall_now)
    : QObject(parent), _now_function(std::move(now)), _limit_wait(std::move(wall_now)) {
    // Signals carrying these types are queued when worker and run live on different threads, and
    // Qt needs the types registered to copy such arguments.
    qRegisterMetaType<BatchCounts>();
    qRegisterMetaType<PhotographEnd>();
    qRegisterMetaType<PhotographProgress>();
    qRegisterMetaType<BatchEnding>();
    qRegisterMetaType<BatchState>();
    // Both timers are only configured here; neither is started.
    _interval_timer.setInterval(1000);
    connect(&_interval_timer, &QTimer::timeout, this, &BatchRun::interval_tick);
    _limit_timer.setInterval(1000);
    connect(&_limit_timer, &QTimer::timeout, this, &BatchRun::usage_limit_tick);
}

BatchRun::Clock::time_point BatchRun::_now() const {
    return _now_function ? _now_function() : Clock::now();
}

// ---- File list --------------------------------------------------------------------------

bool BatchRun::refresh(const std::filesystem::path& input_dir) {
    // The photographs' rows only: a left-out file's row says nothing of the file it becomes.
    std::map<QString, QString> shown;
    for (std::size_t row = 0; row < _files.size() && row < _rows.size(); ++row)
        shown.emplace(_rows[row].source_name, _rows[row].status);
    InputScan scan;
    // The scan goes into a local, so a throw leaves the files, left-out files and rows as they
    // were.
    try {
        scan = FileQueue(input_dir).refresh();
    } catch (const std::exception& failure) {
        show_error(QString::fromStdString(failure.what()));
        return false;
    }
    if (_source_completion) {
        // Must precede the assignment to _files, or the list would hold photographs whose source
        // has just been moved away. They are matched by full path.
        const std::vector<FinishedMove> moved = finish_interrupted_moves(*_source_completion, scan.files);
        std::erase_if(scan.files, [&](const ImageFile& file) {
            return std::any_of(moved.begin(), moved.end(),
                               [&](const FinishedMove& move) { return move.from == file.path; });
        });
    }
    _files = std::move(scan.files);
    _left_out = std::move(scan.left_out);
    _rows.clear();
    for (const ImageFile& file : _files) {
        const QString name = file_name_of(file.path);
        QString status = PENDING;
        // The recorded batch status wins over the row's text, because a single test changes the
        // row but not the record. The row's text serves only names without a record.
        if (const auto known = _batch_status.find(name); known != _batch_status.end()) {
            status = known->second;
        } else if (const auto row = shown.find(name);
                   row != shown.end() && !row->second.trimmed().isEmpty()) {
            status = row->second.trimmed().toUpper();
        }
        // Entries of names no longer listed are not removed, so a file that comes back under the
        // same name gets its earlier status.
        _batch_status[name] = status;
        // Rows start afresh: result names, times, attempts and errors of earlier ends are not
        // carried over.
        _rows.push_back({name, status, {}, {}, {}, 0, {}, {}});
        try {
            _rows.back().own_prompt = photo_prompt(file.path).value_or(QString());
        } catch (const PromptFileError& failure) {
            // An unusable prompt file does not drop the photograph. The cell then holds the
            // reason, so own_prompt_usable must be read before own_prompt is taken as a prompt.
            _rows.back().own_prompt = QString::fromStdString(failure.what());
            _rows.back().own_prompt_usable = false;
        }
    }
    // After the photographs, so a row number below files().size() stays a photograph's.
    for (const LeftOutFile& file : _left_out) {
        logging::warning("Input file left out of this scan: " + file.reason);
        _rows.push_back(
            {file_name_of(file.path), SKIPPED, {}, {}, QString::fromStdString(file.reason), 0, {}, {}});
    }
    emit rowsReset();
    _recount(QStringLiteral("photo_refresh_completed"));
    emit controlsChanged(QStringLiteral("photo_refresh_completed"));
    return true;
}

// Statuses are compared exactly elsewhere, so a row's text is trimmed and put in capitals first. A
// name found nowhere counts as PENDING.
QString BatchRun::batch_status(const QString& file_name) const {
    if (const auto known = _batch_status.find(file_name); known != _batch_status.end()) return known->second;
    if (const int row = _row_of(file_name);
        row >= 0 && !_rows[static_cast<std::size_t>(row)].status.isEmpty()) {
        return _rows[static_cast<std::size_t>(row)].status.trimmed().toUpper();
    }
    return PENDING;
}

// Counted anew from the statuses on each call. Left-out files add to both total and skipped: 5
// photographs, one of them SKIPPED, plus 2 left-out files give total 7 and skipped 3.
BatchCounts BatchRun::counts() const {
    BatchCounts counts;
    for (const ImageFile& file : _files) {
        const QString status = batch_status(file_name_of(file.path));
        ++counts.total;
        if (status == PENDING) ++counts.pending;
        if (is_processing(status)) ++counts.processing;
        if (status == SUCCESS) ++counts.success;
        if (status == FAILED) ++counts.failed;
        if (status == SKIPPED) ++counts.skipped;
    }
    counts.total += static_cast<int>(_left_out.size());
    counts.skipped += static_cast<int>(_left_out.size());
    return counts;
}

void BatchRun::_recount(const QString& reason) {
    const BatchCounts c = counts();
    const std::string values =
        "total=" + std::to_string(c.total) + " pending=" + std::to_string(c.pending) +
        " processing=" + std::to_string(c.processing) + " success=" + std::to_string(c.success) +
        " failed=" + std::to_string(c.failed) + " skipped=" + std::to_string(c.skipped);
    logging::info("[PHOTO_COUNT_STATE] " + values + " reason=" + text(reason));
    // Each file should fall into exactly one group. Five files with one unknown status sum to 4,
    // which is logged as an error; the counts are still emitted.
    if (c.total != c.pending + c.processing + c.success + c.failed + c.skipped) {
        logging::error("[PHOTO_COUNT_INVARIANT] " + values + " reason=" + text(reason) +
                       " result=INVALID action=RECALCULATE_FROM_MODEL");
    }
    emit countsChanged(c);
}

// Returns the first exact match, or -1 for a name not listed. Callers must test for that before
// casting to size_t, where -1 would become a huge index.
int BatchRun::_row_of(const QString& file_name) const {
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        if (_rows[i].source_name == file_name) return static_cast<int>(i);
    }
    return -1;
}

// Uses the same status test as counts(), so a pending count of at least 1 means a non-empty queue
// for start_all. The result keeps list order.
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

// The status is recorded even for a name not listed, and a later refresh that finds the file picks
// it up. No counts are emitted here; a caller that needs them fresh calls _recount.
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

// A prompt of blanks counts as none, and a connected browser without a login is not enough. No
// photograph is in flight during a batch's wait, so this can hold then; starts that must not cut
// into a batch also test batch_active().
bool BatchRun::can_start_work() const {
    return !_in_flight && (_browser_connected || _login_ready) && _login_ready &&
           !_prompt.trimmed().isEmpty();
}

bool BatchRun::can_start_all() const {
    return can_start_work() && counts().pending >= 1;
}
bool BatchRun::can_retry_failed() const {
    return can_start_work() && counts().failed >= 1;
}

// Rows from _files.size() on belong to left-out files and cannot be tested.
bool BatchRun::can_test_single(int row) const {
    return can_start_work() && !batch_active() && row >= 0 && static_cast<std::size_t>(row) < _files.size();
}

RunMode BatchRun::run_mode() const {
    // Tested first, because a batch's running photograph sets _in_flight too, and a waiting batch
    // has none in flight.
    if (batch_active()) return RunMode::BATCH;
    return _in_flight ? RunMode::SINGLE_TEST : RunMode::IDLE;
}

// ---- Errors -------------------------------------------------------------------------------

void BatchRun::show_error(const QString& text_in) {
    const QString line = gui_error_line(text_in);
    // The finished lines are compared, so two texts that differ only in what the summary drops
    // count as the same error.
    if (line == _last_shown_error) return;
    _last_shown_error = line;
    emit errorShown(line);
}

std::optional<QString> BatchRun::last_single_test_status(const QString& file_name) const {
    const auto found = _last_single_status.find(file_name);
    return found == _last_single_status.end() ? std::nullopt : std::optional(found->second);
}

// An empty string means a test ended without a result path; no value means no test of that name
// was recorded.
std::optional<QString> BatchRun::last_single_test_result(const QString& file_name) const {
    const auto found = _last_single_result.find(file_name);
    return found == _last_single_result.end() ? std::nullopt : std::optional(found->second);
}

// ---- Reactions ----------------------------------------------------------------------------

void BatchRun::on_status_changed(const QString& status) {
    emit statusShown(status);
    // Login readiness hangs on this exact text. If the worker's wording changes without this line,
    // the login is not noticed and no work can start.
    if (status == QStringLiteral("로그인 완료")) {
        _login_ready = true;
        emit controlsChanged(QStringLiteral("selection_changed"));
    }
}

void BatchRun::on_stage_changed(const QString& stage) {
    // Compared before the new stage is stored, so a stage reported twice keeps its first start
    // time.
    if (_current_stage != stage) _stage_started = _now();
    _current_stage = stage;
    on_status_changed(stage);
}

void BatchRun::on_current_file_changed(const QString& file_name) {
    _current_file = file_name;
}

void BatchRun::on_error(const QString& error) {
    // Remembered before show_error, which may return early on a repeated line. _start_photograph
    // later reads it to tell a browser that ended by itself from one the user closed.
    if (const QString code = browser_end_code(error); !code.isEmpty()) _browser_end_seen = code;
    show_error(error);
}

void BatchRun::on_browser_opened() {
    // A code left over here would make a later close by the user look like a crash and reopen the
    // browser.
    _browser_end_seen.clear();
    _browser_connected = true;
    emit controlsChanged(QStringLiteral("browser_connected"));
}

void BatchRun::on_browser_closed() {
    _browser_connected = false;
    // The login does not outlast its browser; the next one must report it again.
    _login_ready = false;
    emit controlsChanged(QStringLiteral("browser_closed"));
}

// Reached both from _start_photograph and from the worker's signal, so one photograph can pass
// here twice; the second call must not restart its clocks.
void BatchRun::on_test_started(const QString& file_name) {
    // A photograph the run did not request itself (the worker's own start) is running now too.
    if (!_in_flight) {
        _in_flight = file_name;
        _photograph_started = _now();
        _stage_started = _photograph_started;
    }
    // Lets an error already shown for the previous photograph be shown again for this one.
    _last_shown_error.clear();
    _current_file = file_name;
    emit controlsChanged(QStringLiteral("worker_started"));
}

void connect_batch_run(BatchRun& run, BrowserWorker& worker) {
    // Direct connections run the worker's entry point inside the emit, on the run's thread, so the
    // run must have its state set before emitting.
    QObject::connect(&run, &BatchRun::testSingleRequested, &worker, &BrowserWorker::test_single_image,
                     Qt::DirectConnection);
    // A queued stop would wait for the worker's event loop, possibly until the photograph it
    // should stop is done.
    QObject::connect(&run, &BatchRun::cancelTestRequested, &worker, &BrowserWorker::cancel_current_test,
                     Qt::DirectConnection);
    QObject::connect(&run, &BatchRun::openBrowserRequested, &worker, &BrowserWorker::open_browser,
                     Qt::DirectConnection);
    QObject::connect(&run, &BatchRun::loginCheckRequested, &worker, &BrowserWorker::check_login,
                     Qt::DirectConnection);
    // The default connection type queues these when the worker emits from another thread, keeping
    // their order. Calling this function twice for the same pair would deliver each signal twice.
    QObject::connect(&worker, &BrowserWorker::statusChanged, &run, &BatchRun::on_status_changed);
    QObject::connect(&worker, &BrowserWorker::stageChanged, &run, &BatchRun::on_stage_changed);
    QObject::connect(&worker, &BrowserWorker::currentFileChanged, &run, &BatchRun::on_current_file_changed);
    QObject::connect(&worker, &BrowserWorker::errorOccurred, &run, &BatchRun::on_error);
    QObject::connect(&worker, &BrowserWorker::browserOpened, &run, &BatchRun::on_browser_opened);
    QObject::connect(&worker, &BrowserWorker::browserClosed, &run, &BatchRun::on_browser_closed);
    QObject::connect(&worker, &BrowserWorker::singleTestStarted, &run, &BatchRun::on_test_started);
    QObject::connect(&worker, &BrowserWorker::photographProgressed, &run, &BatchRun::on_photograph_progress);
    QObject::connect(&worker, &BrowserWorker::photographEnded, &run, &BatchRun::on_photograph_ended);
    QObject::connect(&worker, &BrowserWorker::commandFinished, &run, &BatchRun::on_command_finished);
}

}  // namespace morvane
