/*
 * Turns the text of a usage limit notice into the moment to resume work. Each time phrase found in
 * the notice is rated by the words around it, then computed into a moment relative to `now`; the
 * latest moment among the strongly rated phrases wins, with weakly rated ones used only when there
 * is no strong one. The resume step adds a margin to a stated reset or falls back to a configured
 * wait, and flags a wait beyond the allowed bound. The current time is passed in throughout, so
 * results depend only on the arguments and the local time zone.
 */
#include "worker/usage_limit_reset.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "worker/usage_limit_time_phrases.h"

namespace morvane {
namespace {

using usage_limit::TimePhrase;
using usage_limit::TimePiece;
using Kind = TimePiece::Kind;
using Pattern = QRegularExpression;

// The Unicode option lets `\s` match non-ASCII blanks too, such as the ideographic space.
Pattern pattern(const char* source) {
    return Pattern(QString::fromUtf8(source),
                   Pattern::UseUnicodePropertiesOption | Pattern::CaseInsensitiveOption);
}

/// How surely a phrase tells the reset.
enum class Hold { NONE, WEAK, STRONG };

struct Anchor {
    Hold hold = Hold::NONE;
    /// "in 1:30", "1:30 후": a colon time there is a length, not a time of day.
    bool duration = false;
};

// Words between the reset's own words and the phrase: "try again in about", "resets on Tuesday,".
bool is_filler(const QString& word) {
    // Weekday names are only stepped over here; they add nothing to the computed date.
    static const QStringList fillers = {
        "in",        "within",   "after",  "at",       "on",     "by",  "around", "about",  "approximately",
        "approx",    "roughly",  "until",  "till",     "from",   "the", "of",     "monday", "tuesday",
        "wednesday", "thursday", "friday", "saturday", "sunday", "mon", "tue",    "tues",   "wed",
        "thu",       "thur",     "thurs",  "fri",      "sat",    "sun"};
    return fillers.contains(word, Qt::CaseInsensitive);
}

// Letters and digits of any script count, so Korean text around a phrase is also seen as words.
bool has_word_characters(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

bool is_ascii_letter(QChar c) {
    return c.unicode() < 0x80 && c.isLetter();
}

/// The English word that ends `text`, past the blanks and `marks` after it; empty when the text
/// ends otherwise. Scans back from the end only, so a long notice costs no more than its tail.
struct LastWord {
    QString word;
    // Where the word begins, so a caller can cut it off and look for the word before it.
    qsizetype start = 0;
};
LastWord last_word(const QString& text, const QString& marks) {
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1].isSpace() || marks.contains(text[end - 1]))) --end;
    qsizetype start = end;
    while (start > 0 && is_ascii_letter(text[start - 1])) --start;
    // Letters glued to a digit or a non-ASCII letter are no word: for "3rd" the scan stops at "3"
    // and the result is empty.
    if (start > 0 && text[start - 1].isLetterOrNumber()) return {{}, end};
    return {text.mid(start, end - start), start};
}

// Only the very last word counts, with a colon allowed after it, as in "resets: ". An empty word
// is not in the list, so it gives false.
bool ends_with_reset_word(const QString& text) {
    static const QStringList words = {"again",     "retry", "reset",     "resets", "resetting", "renew", "renews",
                                      "available", "wait",  "lift",      "lifts",  "refresh",   "refreshes"};
    return words.contains(last_word(text, QStringLiteral(":")).word, Qt::CaseInsensitive);
}

/// The English words before the phrase, and the Korean words after it.
Anchor anchor_of(const QString& notice, const TimePhrase& phrase) {
    // Group 1 holds the "after" words that follow a length, group 2 the "until" word. The
    // remaining alternatives capture nothing and so mark a moment, strongly held.
    static const Pattern korean_after = pattern(
        R"(^\s*(?:(후|뒤|지나)|이후|부터|에\s*(?:다시|초기화|재설정|해제|풀|리셋|갱신|이용|사용|생성)|(까지)))");

    QString before = notice.left(phrase.start);
    QStringList fillers;
    // Peels fillers off the end, nearest first: "try again in about " loses "about", then "in",
    // and stops at "again", which is left for the reset word test. Every pass removes at least one
    // letter, so the loop ends.
    while (true) {
        const LastWord last = last_word(before, QStringLiteral(",."));
        if (last.word.isEmpty() || !is_filler(last.word)) break;
        fillers.append(last.word.toLower());
        before.truncate(last.start);
    }
    const auto has_filler = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](const char* word) { return fillers.contains(QLatin1String(word)); });
    };
    // "in" or "within" makes a colon time a length unless another filler ties it to a point in
    // time: "resets in 1:30" is 90 minutes from now, "resets at 1:30" is a time of day.
    const bool after_in =
        has_filler({"in", "within"}) && !has_filler({"at", "after", "until", "till", "by", "on"});
    const QString after = notice.mid(phrase.end);

    // Tested before the English words, so a Korean ending decides both the hold and the duration
    // flag when it is present.
    if (const auto m = korean_after.match(after); m.hasMatch()) {
        return {m.hasCaptured(2) ? Hold::WEAK : Hold::STRONG, m.hasCaptured(1)};
    }
    if (ends_with_reset_word(before)) return {Hold::STRONG, after_in};
    // A notice that is only its time ("6 minutes", "after 3:45 PM") says nothing else.
    if (!has_word_characters(before) && !has_word_characters(after)) return {Hold::STRONG, after_in};
    // Without a reset word, "until 5 PM" is only a hint, used when the notice has no strong
    // phrase.
    if (has_filler({"after", "until", "till"})) return {Hold::WEAK, false};
    return {};
}

QDateTime moment_after(const QDateTime& now, double seconds) {
    // NaN is replaced first because `std::clamp` would let it through to `std::llround`. Negative
    // lengths become zero and huge ones stop at the longest readable wait.
    const double bounded =
        std::isnan(seconds) ? 0.0
                            : std::clamp(seconds, 0.0, static_cast<double>(USAGE_LIMIT_LONGEST_READ_SECONDS));
    return now.addMSecs(std::llround(bounded * 1000.0));
}

// Adds the pieces up: 1 hour and 30 minutes give 3600 + 1800 = 5400 seconds after `now`.
std::optional<QDateTime> duration_end(const std::vector<TimePiece>& pieces, const QDateTime& now) {
    std::set<int> units;
    double seconds = 0;
    for (const TimePiece& piece : pieces) {
        // "2 hours and 3 hours" says no one length.
        if (!units.insert(piece.unit_seconds).second) return std::nullopt;
        seconds += piece.seconds;
    }
    return moment_after(now, seconds);
}

QDateTime with_date_and_time(const QDateTime& like, const QDate& date, const QTime& time) {
    // A copy keeps the time zone of `like`, daylight saving included.
    QDateTime at = like;
    at.setDate(date);
    at.setTime(time);
    return at;
}

// Keeps the instant and changes only how it is expressed, matching the time spec of `now`.
QDateTime in_zone_of(const QDateTime& at, const QDateTime& now) {
    switch (now.timeSpec()) {
        case Qt::LocalTime:
            return at.toLocalTime();
        case Qt::UTC:
            return at.toUTC();
        case Qt::OffsetFromUTC:
            return at.toOffsetFromUtc(now.offsetFromUtc());
        case Qt::TimeZone:
            return at.toTimeZone(now.timeZone());
    }
    return at;
}

bool is_one_of(const TimePiece& piece, std::initializer_list<Kind> kinds) {
    return std::find(kinds.begin(), kinds.end(), piece.kind) != kinds.end();
}

// The pointer refers into `pieces`, so it is valid only while that vector lives unchanged.
const TimePiece* find_piece(const std::vector<TimePiece>& pieces, std::initializer_list<Kind> kinds) {
    const auto found = std::find_if(pieces.begin(), pieces.end(),
                                    [&](const TimePiece& piece) { return is_one_of(piece, kinds); });
    return found == pieces.end() ? nullptr : &*found;
}

// Combines at most one day, one time of day and one zone into a moment; repeated or contradictory
// pieces give none.
std::optional<QDateTime> moment(const std::vector<TimePiece>& pieces, const QDateTime& now) {
    const auto count = [&](std::initializer_list<Kind> kinds) {
        return std::count_if(pieces.begin(), pieces.end(),
                             [&](const TimePiece& piece) { return is_one_of(piece, kinds); });
    };
    // Reading the time in the zone of `now` instead would give a wrong moment, so an unknown zone
    // voids the phrase.
    if (count({Kind::UNKNOWN_ZONE}) > 0) return std::nullopt;
    if (count({Kind::DATE, Kind::DAY_OFFSET}) > 1 || count({Kind::CLOCK, Kind::COLON_TIME}) > 1 ||
        count({Kind::ZONE}) > 1) {
        return std::nullopt;
    }
    const TimePiece* day = find_piece(pieces, {Kind::DATE, Kind::DAY_OFFSET});
    const TimePiece* clock = find_piece(pieces, {Kind::CLOCK, Kind::COLON_TIME});
    const TimePiece* zone = find_piece(pieces, {Kind::ZONE});
    // A zone alone, or "today" without a time, names no moment. "Tomorrow" or a date is enough and
    // means its midnight.
    if (!clock && (!day || (day->kind == Kind::DAY_OFFSET && day->days == 0))) return std::nullopt;

    // "Today" must be the date in the stated zone: 23:00 UTC on 1 May is already 2 May at +09:00.
    const QDateTime base = zone ? now.toOffsetFromUtc(zone->utc_offset_seconds) : now;
    const QDate today = base.date();
    const QTime time = clock ? QTime(clock->hour, clock->minute, clock->second) : QTime(0, 0);
    const qint64 grace_ms = qint64{USAGE_LIMIT_CLOCK_GRACE_SECONDS} * 1000;
    // True only when `at` lies before `now` by more than the grace, so a time that has just gone
    // by is not pushed a day or a year ahead.
    const auto passed = [&](const QDateTime& at) { return at.msecsTo(now) > grace_ms; };

    QDateTime at;
    if (!day) {
        at = with_date_and_time(base, today, time);
        if (passed(at)) at = with_date_and_time(base, today.addDays(1), time);
    } else if (day->kind == Kind::DAY_OFFSET) {
        // A day given in words is taken as said and never rolled forward, even if the moment has
        // passed; the same holds for a date with a year.
        at = with_date_and_time(base, today.addDays(day->days), time);
    } else if (day->year) {
        const QDate date(*day->year, day->month, day->day);
        if (!date.isValid()) return std::nullopt;
        at = with_date_and_time(base, date, time);
    } else {
        QDate date(today.year(), day->month, day->day);
        if (date.isValid()) at = with_date_and_time(base, date, time);
        // Without a year, the next occurrence is meant: "January 2" read on December 30 falls in
        // the next year. February 29 may be invalid this year and valid the next; `passed` is
        // asked only when `at` has been set.
        if (!date.isValid() || passed(at)) {
            date = QDate(today.year() + 1, day->month, day->day);
            if (!date.isValid()) return std::nullopt;
            at = with_date_and_time(base, date, time);
        }
    }
    if (!at.isValid()) return std::nullopt;
    return in_zone_of(at, now);
}

/// What the phrase says of the moment the limit lifts; none when it cannot be made sense of.
std::optional<QDateTime> phrase_moment(const TimePhrase& phrase, bool duration_context,
                                       const QDateTime& now) {
    const auto& pieces = phrase.pieces;
    if (std::any_of(pieces.begin(), pieces.end(), [](const TimePiece& piece) { return !piece.valid; })) {
        return std::nullopt;
    }
    const auto is_duration = [](const TimePiece& piece) { return piece.kind == Kind::DURATION; };
    if (std::all_of(pieces.begin(), pieces.end(), is_duration)) return duration_end(pieces, now);
    // A length mixed with a date, clock or zone has no single reading.
    if (std::any_of(pieces.begin(), pieces.end(), is_duration)) return std::nullopt;
    // Only a lone colon time can be a length: 1:30 becomes 3600 + 1800 = 5400 seconds. With a day
    // or zone beside it, it stays a time of day.
    if (duration_context && pieces.size() == 1 && pieces.front().kind == Kind::COLON_TIME) {
        const TimePiece& length = pieces.front();
        return moment_after(now, length.hour * 3600.0 + length.minute * 60.0 + length.second);
    }
    return moment(pieces, now);
}

}  // namespace

// Unreadable phrases are stored as empty entries rather than dropped, so that one of them in the
// chosen group makes the whole result empty.
std::optional<QDateTime> parse_usage_limit_reset(const QString& notice, const QDateTime& now) {
    std::vector<std::optional<QDateTime>> strong;
    std::vector<std::optional<QDateTime>> weak;
    for (const TimePhrase& phrase : usage_limit::time_phrases(notice)) {
        const Anchor anchor = anchor_of(notice, phrase);
        if (anchor.hold == Hold::NONE) continue;
        (anchor.hold == Hold::STRONG ? strong : weak).push_back(phrase_moment(phrase, anchor.duration, now));
    }
    // An unreadable strong phrase still keeps the weak ones out.
    const auto& chosen = strong.empty() ? weak : strong;
    // A reset phrase that makes no sense leaves the reset unknown, whatever else the notice says.
    if (chosen.empty() || std::any_of(chosen.begin(), chosen.end(), [](const auto& at) { return !at; })) {
        return std::nullopt;
    }
    // Of two stated resets the later one: by then the limit has surely lifted.
    return **std::max_element(chosen.begin(), chosen.end());
}

UsageLimitResume usage_limit_resume(const QString& notice, const QDateTime& now,
                                    const UsageLimitWaitSettings& settings) {
    UsageLimitResume resume;
    QDateTime lifts;
    if (const auto reset = parse_usage_limit_reset(notice, now)) {
        lifts = *reset;
        // The margin delays only the resume time, not `lifts`; a negative margin counts as zero.
        resume.at = reset->addSecs(std::max(0, settings.margin_seconds));
        resume.stated = true;
    } else {
        // The fallback gets no margin, and `stated` is not set. A non-finite setting means no
        // wait.
        lifts = moment_after(
            now, std::isfinite(settings.fallback_minutes) ? settings.fallback_minutes * 60.0 : 0.0);
        resume.at = lifts;
    }
    // Widened before multiplying, since 600 hours are already 2,160,000,000 ms, more than a 32-bit
    // int holds.
    const qint64 longest_ms = qint64{std::max(0, settings.max_wait_hours)} * 3600 * 1000;
    // Measured to the lift without the margin: with a 5 hour bound, a lift in exactly 5 hours is
    // within it even if the margin puts the resume later.
    resume.beyond_bound = now.msecsTo(lifts) > longest_ms;
    return resume;
}

// Both times are made local first, so the day and year comparisons follow the local calendar. They
// compare dates, not distance: at 23:50, a moment at 00:10 is shown with its month and day.
QString usage_limit_moment_text(const QDateTime& at, const QDateTime& now) {
    const QDateTime local = at.toLocalTime();
    const QDateTime local_now = now.toLocalTime();
    if (local > local_now.addYears(10)) return QStringLiteral("10년 이상 뒤");
    if (local.date() == local_now.date()) return local.toString(QStringLiteral("HH:mm"));
    if (local.date().year() == local_now.date().year())
        return local.toString(QStringLiteral("M월 d일 HH:mm"));
    return local.toString(QStringLiteral("yyyy년 M월 d일 HH:mm"));
}

}  // namespace morvane
