#pragma once
// When a usage limit lifts, read from the service's own notice, and when a batch that
// met it may go on. Pure functions of the notice's text and the present moment.

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace morvane {

/// The moment the limit of `notice` lifts, from the time phrase that belongs to its
/// "try again", "retry", "resets", "available", "wait" (English, the phrase after them, also
/// after "in", "at", "on"), or its "후", "뒤", "이후", "부터", "에 다시 시도" (Korean, the
/// phrase before them); "after" and "until" alone count when nothing better is there. Other
/// numbers with a unit ("50 images every 3 hours", "(3시간당 50회)") are not the reset.
/// - a duration from `now`: "in 2 hours and 13 minutes", "2h13m", "1 day and 2 hours",
///   "in 1:30" (an hour and a half), "3일 후", "2시간 13분 후", "1시간 반 후";
/// - a moment: "after 3:45 PM", "at 15:45", "tomorrow at 3:45 PM", "January 5, 2027 at
///   3:45 PM", "2027-01-05 15:45 UTC", "내일 오후 3시 45분 이후", "2027년 1월 5일 15시에 다시 시도".
///   Without a named zone it is in the time zone of `now`. A clock time without a date more
///   than `USAGE_LIMIT_CLOCK_GRACE_SECONDS` before `now` is the next day's; a date without a
///   year that has passed is next year's.
/// The result is in the time zone of `now`. None when no such phrase is there, or it cannot be
/// made sense of (no real time, a duration and a clock in one phrase, an unknown time zone).
/// Durations beyond `USAGE_LIMIT_LONGEST_READ_SECONDS` read as that long.
std::optional<QDateTime> parse_usage_limit_reset(const QString& notice, const QDateTime& now);

/// A clock time read this shortly after it passed counts as today's: the notice names whole
/// minutes and is read some seconds after it appeared, so the limit has just lifted.
inline constexpr int USAGE_LIMIT_CLOCK_GRACE_SECONDS = 300;

/// About a century: far beyond any wait, and a moment the clock can still hold.
inline constexpr qint64 USAGE_LIMIT_LONGEST_READ_SECONDS = 100LL * 366 * 24 * 3600;

/// The settings a usage-limit wait follows.
struct UsageLimitWaitSettings {
    /// The wait when the notice states no time; fractions allowed.
    double fallback_minutes = 60;
    /// Added to a stated reset time.
    int margin_seconds = 60;
    /// A limit that lifts later than this from now is not waited for.
    int max_wait_hours = 24;
};

/// When a batch that met the limit goes on.
struct UsageLimitResume {
    QDateTime at;
    /// Whether the notice stated the time (else the fallback wait applies).
    bool stated = false;
    /// The limit lifts later than `max_wait_hours` from now: the batch does not wait for it.
    bool beyond_bound = false;
};

/// The stated reset plus the margin, or `now` plus the fallback when the notice states no
/// time; beyond the bound when that reset (or the fallback's end) is more than
/// `max_wait_hours` away. Negative settings count as 0.
UsageLimitResume usage_limit_resume(const QString& notice, const QDateTime& now,
                                    const UsageLimitWaitSettings& settings);

/// The moment as a person reads it beside "now": "15:46" today, "1월 5일 15:46" on another
/// day, "2027년 1월 5일 15:46" in another year; "10년 이상 뒤" past ten years from `now`.
QString usage_limit_moment_text(const QDateTime& at, const QDateTime& now);

}  // namespace morvane
