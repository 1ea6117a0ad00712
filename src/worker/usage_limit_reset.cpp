#include "worker/usage_limit_reset.h"

#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cmath>

namespace morvane {
namespace {

using Pattern = QRegularExpression;

// "3:45 PM", "3 pm", "11:05 a.m." — read before the 24-hour forms, which would take "3:45" alone.
const Pattern& english_clock() {
    static const Pattern pattern(QStringLiteral(R"((?<!\d)(\d{1,2})(?::([0-5]\d))?\s*([ap])\.?\s?m\b\.?)"),
                                 Pattern::CaseInsensitiveOption);
    return pattern;
}

// "오후 3시 45분", "15시", "3시 반", "오후 3:45", "15:45". "시간" is a duration's hours, not a clock.
const Pattern& korean_or_24h_clock() {
    static const Pattern pattern(QStringLiteral(
        R"((?:(오전|오후)\s*)?(?<!\d)(\d{1,2})(?::([0-5]\d)(?!\d)|\s*시(?!간)(?:\s*(\d{1,2})\s*분|\s*(반))?))"));
    return pattern;
}

const Pattern& english_duration() {
    static const Pattern pattern(
        QStringLiteral(R"((?<![\d.])(\d+(?:\.\d+)?)\s*(hours?|hrs?|h|minutes?|mins?|m|seconds?|secs?|s)\b)"),
        Pattern::CaseInsensitiveOption);
    return pattern;
}

const Pattern& english_single_unit() {
    static const Pattern pattern(QStringLiteral(R"(\b(?:an?|one)\s+(hour|minute)\b)"),
                                 Pattern::CaseInsensitiveOption);
    return pattern;
}

const Pattern& korean_duration() {
    static const Pattern pattern(QStringLiteral(R"((?<![\d.])(\d+(?:\.\d+)?)\s*(시간|분|초))"));
    return pattern;
}

std::optional<QTime> valid_time(int hour, int minute) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    return QTime(hour, minute);
}

/// 12-hour reading: 12 AM is midnight, 12 PM noon.
int twelve_hour(int hour, bool afternoon) {
    if (hour == 12) return afternoon ? 12 : 0;
    return afternoon ? hour + 12 : hour;
}

std::optional<QTime> clock_time(const QString& notice) {
    if (const auto match = english_clock().match(notice); match.hasMatch()) {
        const int hour = match.captured(1).toInt();
        if (hour >= 1 && hour <= 12) {
            const bool afternoon = match.captured(3).compare(QLatin1String("p"), Qt::CaseInsensitive) == 0;
            return valid_time(twelve_hour(hour, afternoon), match.captured(2).toInt());
        }
    }
    auto matches = korean_or_24h_clock().globalMatch(notice);
    while (matches.hasNext()) {
        const auto match = matches.next();
        int hour = match.captured(2).toInt();
        const int minute = !match.captured(3).isEmpty()   ? match.captured(3).toInt()
                           : !match.captured(4).isEmpty() ? match.captured(4).toInt()
                           : !match.captured(5).isEmpty() ? 30
                                                          : 0;
        if (const QString meridiem = match.captured(1); !meridiem.isEmpty()) {
            if (hour < 1 || hour > 12) continue;
            hour = twelve_hour(hour, meridiem == QStringLiteral("오후"));
        }
        if (const auto time = valid_time(hour, minute)) return time;
    }
    return std::nullopt;
}

double unit_seconds(const QString& unit) {
    const QString u = unit.toLower();
    if (u == QStringLiteral("시간") || u.startsWith(QLatin1Char('h'))) return 3600;
    if (u == QStringLiteral("분") || u.startsWith(QLatin1Char('m'))) return 60;
    return 1;
}

std::optional<double> duration_seconds(const QString& notice) {
    double total = 0;
    bool found = false;
    for (const Pattern* pattern : {&english_duration(), &korean_duration()}) {
        auto matches = pattern->globalMatch(notice);
        while (matches.hasNext()) {
            const auto match = matches.next();
            total += match.captured(1).toDouble() * unit_seconds(match.captured(2));
            found = true;
        }
    }
    auto singles = english_single_unit().globalMatch(notice);
    while (singles.hasNext()) {
        total += unit_seconds(singles.next().captured(1));
        found = true;
    }
    if (!found || !std::isfinite(total)) return std::nullopt;
    return total;
}

}  // namespace

std::optional<QDateTime> parse_usage_limit_reset(const QString& notice, const QDateTime& now) {
    // A clock time names the moment itself; a duration depends on when the notice was shown,
    // so the clock wins when a notice gives both.
    if (const auto time = clock_time(notice)) {
        // Same time zone as `now`: a local `now` gives a local moment, daylight saving included.
        QDateTime at = now;
        at.setTime(*time);
        if (at.secsTo(now) > USAGE_LIMIT_CLOCK_GRACE_SECONDS) {
            at.setDate(now.date().addDays(1));
            at.setTime(*time);
        }
        return at;
    }
    if (const auto seconds = duration_seconds(notice)) {
        return now.addMSecs(static_cast<qint64>(std::llround(*seconds * 1000.0)));
    }
    return std::nullopt;
}

UsageLimitResume usage_limit_resume(const QString& notice, const QDateTime& now, double fallback_minutes,
                                    int margin_seconds) {
    if (const auto reset = parse_usage_limit_reset(notice, now)) {
        return {reset->addSecs(std::max(0, margin_seconds)), true};
    }
    const double minutes = std::isfinite(fallback_minutes) ? std::max(0.0, fallback_minutes) : 0.0;
    return {now.addMSecs(static_cast<qint64>(std::llround(minutes * 60'000.0))), false};
}

}  // namespace morvane
