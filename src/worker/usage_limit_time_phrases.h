#pragma once
// The time phrases of a usage-limit notice: runs of durations, clock times, dates, day words
// and time zones, each run kept whole ("1 day and 2 hours", "tomorrow at 3:45 PM",
// "2027년 1월 5일 오후 3시 45분"), with where it stands in the text. No meaning is given
// here to which phrase tells the reset; see usage_limit_reset.h.

#include <QString>
#include <optional>
#include <vector>

namespace morvane::usage_limit {

/// One piece of a time phrase.
struct TimePiece {
    enum class Kind {
        DURATION,      ///< `seconds` of one unit ("2 hours", "13m", "3일"); `unit_seconds` names the unit
        CLOCK,         ///< a time of day with a meridiem or in Korean ("3:45 PM", "오후 3시", "noon")
        COLON_TIME,    ///< "1:30", "15:45:00": a time of day, or after "in" a duration
        DATE,          ///< a calendar date; `year` may be missing
        DAY_OFFSET,    ///< "today", "tomorrow", "내일": `days` from today
        ZONE,          ///< a named time zone after a time: `utc_offset_seconds`
        UNKNOWN_ZONE,  ///< a zone-like word after a time that is not known ("AEST"): the time cannot be
                       ///< placed
    };
    Kind kind = Kind::DURATION;
    double seconds = 0;  ///< DURATION; infinite when the number is too large to hold
    int unit_seconds = 0;
    int hour = 0;  ///< CLOCK, COLON_TIME (24-hour for CLOCK)
    int minute = 0;
    int second = 0;
    std::optional<int> year;  ///< DATE
    int month = 0;
    int day = 0;
    int days = 0;                ///< DAY_OFFSET
    int utc_offset_seconds = 0;  ///< ZONE
    bool valid = true;           ///< false for a piece that names no real time ("25:70", "오후 15시")
};

/// A run of pieces joined by blanks, commas, "and", "at", "on" and the like.
struct TimePhrase {
    qsizetype start = 0;
    qsizetype end = 0;  ///< one past its last character
    std::vector<TimePiece> pieces;
};

/// Every time phrase of `text`, in text order.
std::vector<TimePhrase> time_phrases(const QString& text);

}  // namespace morvane::usage_limit
