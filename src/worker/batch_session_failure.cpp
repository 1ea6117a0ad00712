/*
 * Turns an error code into what the batch does next: a pause with advice, or one attempt to reopen
 * the browser and carry on. _after_browser_end chooses between the two. The reopening runs in
 * steps, an open request and then a login check, and on_command_finished receives the outcome of
 * each. The path of the interrupted photograph waits in _resume_path until the login is confirmed.
 * A failed step goes through _give_up_reopen to _pause_batch, which ends the batch.
 */
#include <algorithm>
#include <string_view>

#include "logger/logger.h"
#include "worker/batch_items.h"
#include "worker/batch_run.h"

// Failures after which no later photograph can succeed: which they are, what the user is
// told to do, and the batch paused with the rest left PENDING; the user's stop.

namespace morvane {
using namespace batch_items;
namespace {

// Matched as prefixes by error_allows_reopen, so an entry also covers a line that carries more
// text after the code.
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
    // A clause meaning "after doing this", not a full sentence: session_failure_advice sets it in
    // front of the words about pressing "전체 시작", so a new entry has to read on into them.
    const char* advice;
};

// The codes in BROWSER_END_CODES need a row here too, because a second browser end pauses with
// that code and would otherwise have no advice to show.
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

constexpr std::string_view BROWSER_END_CODES[] = {"BROWSER_CLOSED", "BROWSER_CRASH",
                                                  "BROWSER_PROCESS_EXITED"};

// Compares the whole code, so a line with detail after the code finds nothing. The result points
// into the static table and stays valid; it is null for an unknown or empty code.
const SessionFailure* session_failure(const QString& code) {
    for (const SessionFailure& failure : SESSION_FAILURES) {
        if (code == QLatin1String(failure.code)) return &failure;
    }
    return nullptr;
}

}  // namespace

// Reduces an error line to its bare browser-end code, or to an empty string when it has none.
QString browser_end_code(const QString& line) {
    for (const std::string_view code : BROWSER_END_CODES) {
        const QString name = QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
        // The colon keeps a longer name from matching: "BROWSER_CRASH: detail" gives
        // BROWSER_CRASH, while "BROWSER_CRASHED" gives nothing.
        if (line == name || line.startsWith(name + QLatin1Char(':'))) return name;
    }
    return {};
}

bool error_allows_reopen(const QString& line) {
    return std::any_of(std::begin(REOPEN_CODES), std::end(REOPEN_CODES), [&](std::string_view code) {
        return line.startsWith(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())));
    });
}

// Negative counts become 0, so a usage_limit_max_waits of -1 means no waiting at all:
// _begin_usage_limit_wait finds its cap reached on the first limit. The other numbers pass through
// unchanged.
BatchPolicy batch_policy(const AppConfig& config) {
    return {.pause_on_session_failure = config.pause_batch_on_session_failure,
            .retry_passes = std::max(0, config.retry_count),
            .resume_after_usage_limit = config.resume_after_usage_limit,
            .usage_limit_max_waits = std::max(0, config.usage_limit_max_waits),
            .usage_limit_wait_minutes = config.usage_limit_wait_minutes,
            .usage_limit_margin_seconds = config.usage_limit_resume_margin_seconds,
            .usage_limit_max_wait_hours = config.usage_limit_max_wait_hours};
}

bool is_session_failure(const QString& code) {
    return session_failure(code) != nullptr;
}

// Empty for a code outside the table, so callers can tell that there is no advice.
QString session_failure_advice(const QString& code) {
    const SessionFailure* failure = session_failure(code);
    if (!failure) return {};
    return QStringLiteral(
               "%1: 일괄 작업을 멈췄습니다. %2 \"전체 시작\"을 누르면 남은 사진부터 이어서 진행합니다.")
        .arg(code, QString::fromUtf8(failure->advice));
}

bool is_browser_end(const QString& code) {
    // Only a bare code passes, since a line with detail differs from its reduced form. The empty
    // check is needed because browser_end_code returns an empty string for an empty input, and the
    // two would compare equal.
    return !code.isEmpty() && browser_end_code(code) == code;
}

// Allows one reopening in a row per photograph, told apart by file name. If a.jpg loses the
// browser, it is reopened and a.jpg runs again; a second loss on a.jpg pauses the batch, while a
// loss on b.jpg gets a reopening of its own.
void BatchRun::_after_browser_end(const QString& code, const QString& path) {
    if (file_name_of(path) == _reopened_for) {
        // It ended the browser again on its second try: a third would most likely too.
        logging::warning("[BATCH_BROWSER_REOPEN] code=" + text(code) + " source_path=" + text(_reopened_for) +
                         " decision=PAUSE reason=ended_again");
        _pause_batch(code);
        return;
    }
    _reopen_browser(code, path);
}

void BatchRun::_reopen_browser(const QString& code, const QString& path) {
    // Comes first so that a refused move leaves the stored photograph and code untouched.
    if (!_transition(BatchState::REOPENING, "browser_ended")) return;
    _reopened_for = file_name_of(path);
    _current_file = _reopened_for;
    _resume_path = path;
    _browser_end_code = code;
    logging::warning("[BATCH_BROWSER_REOPEN] code=" + text(code) + " source_path=" + text(_reopened_for) +
                     " queue_remaining=" + std::to_string(_queue.size()) + " decision=REOPEN");
    // The fields above are set before the signals because a directly connected slot runs inside
    // emit and may already need them.
    emit controlsChanged(QStringLiteral("browser_reopen"));
    emit openBrowserRequested();
}

void BatchRun::on_command_finished(const QString& command, const QString& outcome) {
    // Open and login commands also finish outside a reopening; without this check they would start
    // a photograph that nobody is waiting for.
    if (_state != BatchState::REOPENING) return;
    if (command == QLatin1String("OPEN")) {
        // Success is judged by the connection itself; the outcome is used only to explain a
        // failure.
        if (_browser_connected) {
            emit loginCheckRequested();
        } else {
            _give_up_reopen(outcome);
        }
    } else if (command == QLatin1String("CHECK_LOGIN")) {
        if (outcome != QLatin1String("LOGIN_OK")) {
            _give_up_reopen(outcome);
            return;
        }
        // Takes the path and clears it in one step, so no stale path is left behind once the
        // photograph runs.
        const QString path = std::exchange(_resume_path, QString());
        logging::info("[BATCH_BROWSER_REOPEN] code=" + text(_browser_end_code) +
                      " source_path=" + text(file_name_of(path)) + " login=LOGIN_OK decision=CONTINUE");
        _start_photograph(path);
    }
}

// Picks the code for the pause: an outcome of LOGIN_REQUIRED is reported as such, but
// CDP_ENDPOINT_TIMEOUT has no advice of its own, so the code that ended the browser is used
// instead.
void BatchRun::_give_up_reopen(const QString& outcome) {
    logging::warning("[BATCH_BROWSER_REOPEN] code=" + text(_browser_end_code) +
                     " source_path=" + text(_reopened_for) + " outcome=" + text(outcome) + " decision=PAUSE");
    // A login that the reopened browser does not confirm says best what the user must do.
    _pause_batch(is_session_failure(outcome) ? outcome : _browser_end_code);
}

// An empty advice means the standard text for the code; a caller with a more exact message passes
// its own. The queue is only counted here, not emptied.
void BatchRun::_pause_batch(const QString& code, const QString& advice) {
    logging::warning("[BATCH_PAUSED] code=" + text(code) + " source_path=" + text(_current_file) +
                     " queue_remaining=" + std::to_string(_queue.size()) + " decision=KEEP_PENDING");
    _end({BatchEndReason::PAUSED, code, advice.isEmpty() ? session_failure_advice(code) : advice});
}

}  // namespace morvane
