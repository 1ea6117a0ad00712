/*
 * Holds a batch after a usage limit and then runs the same photograph again. UsageLimitWait keeps
 * only the deadline and measures it against a clock; BatchRun decides whether to wait, drives the
 * timer and reports progress. _begin_usage_limit_wait stores the path and starts the timer, and
 * usage_limit_tick updates the countdown until the deadline, then hands the path to
 * _start_photograph.
 */
#include "worker/batch_usage_limit_wait.h"

#include <algorithm>
#include <limits>

#include "logger/logger.h"
#include "worker/batch_items.h"
#include "worker/batch_run.h"
#include "worker/usage_limit_reset.h"

// Waiting out the service's usage limit within a batch: until the time its notice states
// (or a fallback wait), then the photograph that met it runs again; a cap per batch, and a
// bound on how long one wait may be.

namespace morvane {
using namespace batch_items;
namespace {

// Rounds up, so 1 ms still shows 1 second and 1001 ms shows 2; 0 appears only once the moment has
// come. A past moment gives 0, and a very distant one is capped to fit an int.
int whole_seconds_until(const QDateTime& from, const QDateTime& to) {
    const qint64 ms = from.msecsTo(to);
    if (ms <= 0) return 0;
    return static_cast<int>(std::min<qint64>((ms + 999) / 1000, std::numeric_limits<int>::max()));
}

}  // namespace

UsageLimitWait::UsageLimitWait(WallClock now) : _now(std::move(now)) {}

QDateTime UsageLimitWait::now() const {
    // A clock passed to the constructor replaces the system time, which lets the wait be driven
    // without real time passing.
    return _now ? _now() : QDateTime::currentDateTime();
}

void UsageLimitWait::start(const QDateTime& resume_at) {
    _active = true;
    _resume_at = resume_at;
    // Fixed at the start as the full length of the wait; remaining_seconds is worked out afresh at
    // each call.
    _length_seconds = whole_seconds_until(now(), resume_at);
}

void UsageLimitWait::cancel() {
    _active = false;
}

// Returns true once per wait, as it clears the active flag. It compares clock times instead of
// counting calls, so late or missed ticks do not lengthen the wait.
bool UsageLimitWait::tick() {
    if (!_active || now().msecsTo(_resume_at) > 0) return false;
    _active = false;
    return true;
}

int UsageLimitWait::remaining_seconds() const {
    return _active ? whole_seconds_until(now(), _resume_at) : 0;
}

QString usage_limit_wait_text(int remaining_seconds) {
    return QStringLiteral("사용 한도 해제 대기 ") + format_elapsed(remaining_seconds);
}

// Takes now from the caller so that the text rests on the same moment as the decision. A negative
// bound is shown as 0 hours.
QString usage_limit_beyond_bound_advice(const QString& code, const QDateTime& resume_at, const QDateTime& now,
                                        int max_wait_hours) {
    return QStringLiteral(
               "%1: 사용 한도가 풀리는 때(%2)까지 최대 대기시간 %3시간보다 오래 기다려야 해서 일괄 작업을 "
               "멈췄습니다. 사용 한도가 풀린 뒤 \"전체 시작\"을 누르면 남은 사진부터 이어서 진행합니다.")
        .arg(code, usage_limit_moment_text(resume_at, now), QString::number(std::max(0, max_wait_hours)));
}

bool is_usage_limit(const QString& code) {
    return code == QLatin1String("USAGE_LIMIT_REACHED") || code == QLatin1String("USAGE_LIMIT");
}

// Finds the full path for a photograph known only by file name; the first match counts, and an
// empty result means it is not in the batch's files.
QString BatchRun::_path_of(const QString& file_name) const {
    for (const ImageFile& file : _files) {
        if (file_name_of(file.path) == file_name)
            return QString::fromStdString(paths::utf8_string(file.path));
    }
    return {};
}

// An empty decision means that no wait was begun and the caller handles the end in its usual way.
// The checks run before any state changes, so a refusal leaves the batch as it was.
UsageLimitDecision BatchRun::_begin_usage_limit_wait(const PhotographEnd& end) {
    using Kind = UsageLimitDecision::Kind;
    const QString& code = end.code;
    // A stop pressed while the photograph ran ends the batch with it, limit or not.
    if (_state != BatchState::RUNNING || !_policy.resume_after_usage_limit || !is_usage_limit(code)) {
        return {};
    }
    const QString path = _path_of(end.source_name);
    if (path.isEmpty()) return {};
    // With a cap of 2, the counts 0 and 1 let a wait begin, and the third limit stops here at 2.
    if (_limit_waits >= _policy.usage_limit_max_waits) {
        logging::warning("[USAGE_LIMIT_WAIT_CAP] source_path=" + text(_current_file) +
                         " waits=" + std::to_string(_limit_waits) + "/" +
                         std::to_string(_policy.usage_limit_max_waits) + " decision=NO_MORE_WAITS");
        return {};
    }
    const QDateTime now = _limit_wait.now();
    const UsageLimitResume resume =
        usage_limit_resume(end.page_notice, now,
                           {.fallback_minutes = _policy.usage_limit_wait_minutes,
                            .margin_seconds = _policy.usage_limit_margin_seconds,
                            .max_wait_hours = _policy.usage_limit_max_wait_hours});
    const std::string resume_fields = " resume_at=" + text(resume.at.toString(Qt::ISODate)) +
                                      " reset_stated=" + (resume.stated ? "true" : "false");
    // Checked before the move and the count, so a limit that lies too far ahead does not use up
    // one of the allowed waits.
    if (resume.beyond_bound) {
        logging::warning("[USAGE_LIMIT_WAIT_BEYOND_BOUND] source_path=" + text(_current_file) +
                         " code=" + text(code) + resume_fields + " max_wait_hours=" +
                         std::to_string(_policy.usage_limit_max_wait_hours) + " decision=PAUSE");
        return {Kind::BEYOND_BOUND,
                usage_limit_beyond_bound_advice(code, resume.at, now, _policy.usage_limit_max_wait_hours)};
    }
    // Only after the move succeeds are the wait counted, the path stored and the timer started; a
    // refused move must not leave a timer running.
    if (!_transition(BatchState::USAGE_LIMIT_WAIT, "usage_limit")) return {};
    ++_limit_waits;
    _resume_path = path;
    _limit_wait.start(resume.at);
    _current_stage = usage_limit_wait_text(_limit_wait.length_seconds());
    logging::warning("[USAGE_LIMIT_WAIT_START] source_path=" + text(_current_file) + " code=" + text(code) +
                     " wait=" + std::to_string(_limit_waits) + "/" +
                     std::to_string(_policy.usage_limit_max_waits) + resume_fields +
                     " wait_seconds=" + std::to_string(_limit_wait.length_seconds()) + " result=WAITING");
    _limit_timer.start();
    emit usageLimitWaitStarted(resume.at);
    emit usageLimitWaitChanged();
    emit controlsChanged(QStringLiteral("usage_limit_wait_start"));
    return {Kind::WAITING, {}};
}

// The tick comes before the text, so at the deadline the wait is already inactive and the
// countdown shows 0.
void BatchRun::usage_limit_tick() {
    if (!usage_limit_wait_active()) return;
    const bool due = _limit_wait.tick();
    _current_stage = usage_limit_wait_text(usage_limit_remaining_seconds());
    emit usageLimitWaitChanged();
    if (!due) return;
    _limit_timer.stop();
    const QString item = std::exchange(_resume_path, QString());
    // The length and the deadline can still be read here, because the finished tick clears only
    // the active flag.
    logging::info("[USAGE_LIMIT_WAIT_COMPLETE] source_path=" + text(file_name_of(item)) +
                  " waited_seconds=" + std::to_string(_limit_wait.length_seconds()) + " resume_at=" +
                  text(_limit_wait.resume_at().toString(Qt::ISODate)) + " decision=RESUME_SAME_PHOTO");
    _start_photograph(item);
    // Sent again after the start, so listeners refresh once the photograph has been handed over
    // and not only at the countdown's end.
    emit usageLimitWaitChanged();
}

}  // namespace morvane
