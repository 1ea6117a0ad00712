#pragma once
// When a usage limit lifts, read from the service's own notice, and when a batch that
// met it may go on. Pure functions of the notice's text and the present moment.

#include <QDateTime>
#include <QString>
#include <optional>

namespace morvane {

/// The moment the limit of `notice` lifts, in the local time zone of `now`:
/// - a duration from `now`: "in 2 hours and 13 minutes", "6 minutes", "45 seconds",
///   "2시간 13분 후", "6분 후", "30초 후";
/// - a clock time: "after 3:45 PM", "at 15:45", "오후 3시 45분 이후", "15시 이후". A clock
///   time more than `USAGE_LIMIT_CLOCK_GRACE_SECONDS` before `now` is the next day's.
/// None when the text states no time.
std::optional<QDateTime> parse_usage_limit_reset(const QString& notice, const QDateTime& now);

/// A clock time read this shortly after it passed counts as today's: the notice names whole
/// minutes and is read some seconds after it appeared, so the limit has just lifted.
inline constexpr int USAGE_LIMIT_CLOCK_GRACE_SECONDS = 300;

/// When a batch that met the limit goes on.
struct UsageLimitResume {
    QDateTime at;
    /// Whether the notice stated the time (else the fallback wait applies).
    bool stated = false;
};

/// The stated reset plus `margin_seconds`, or `now` plus `fallback_minutes` when the notice
/// states no time. Negative settings count as 0.
UsageLimitResume usage_limit_resume(const QString& notice, const QDateTime& now, double fallback_minutes,
                                    int margin_seconds);

}  // namespace morvane
