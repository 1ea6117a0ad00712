#pragma once
// The wait for a usage limit to lift: until a moment of the wall clock, since a person
// reads a reset as a time of day and a computer may sleep or have its clock set meanwhile.

#include <QDateTime>
#include <QString>
#include <functional>

namespace morvane {

/// Waits until a wall-clock moment. Each tick compares the wall clock with the moment, so a
/// computer that slept through it, or a clock set forward past it, goes on at the first tick
/// after; a clock set back waits the longer. Short waits use the monotonic clock instead.
class UsageLimitWait {
  public:
    using WallClock = std::function<QDateTime()>;

    /// `now` replaces the system's wall clock (tests).
    explicit UsageLimitWait(WallClock now = {});

    void start(const QDateTime& resume_at);
    void cancel();
    /// Whether the moment has come; the wait then ends (is no longer active).
    bool tick();

    bool active() const { return _active; }
    const QDateTime& resume_at() const { return _resume_at; }
    /// Whole seconds left by the wall clock (rounded up), 0 when none is active.
    int remaining_seconds() const;
    /// The wait's length from its start to its moment, in whole seconds (rounded up).
    int length_seconds() const { return _length_seconds; }
    QDateTime now() const;

  private:
    WallClock _now;
    bool _active = false;
    QDateTime _resume_at;
    int _length_seconds = 0;
};

/// What a batch does about a usage limit it met.
struct UsageLimitDecision {
    enum class Kind {
        NOT_WAITED,    ///< no wait: the failure takes its usual course
        WAITING,       ///< the limit is waited out, then the photograph runs again
        BEYOND_BOUND,  ///< it lifts later than the longest wait allowed: the batch pauses
    };
    Kind kind = Kind::NOT_WAITED;
    /// BEYOND_BOUND: the one line that says why the batch paused and what to do.
    QString advice;
};

/// The countdown of a usage-limit wait: "사용 한도 해제 대기 01:23:00".
QString usage_limit_wait_text(int remaining_seconds);
/// Why a batch did not wait for a limit that lifts at `resume_at`, beyond `max_wait_hours`.
QString usage_limit_beyond_bound_advice(const QString& code, const QDateTime& resume_at, const QDateTime& now,
                                        int max_wait_hours);

}  // namespace morvane
