#include "worker/usage_limit_time_phrases.h"

#include <QDate>
#include <QRegularExpression>
#include <array>
#include <limits>

namespace morvane::usage_limit {
namespace {

using Pattern = QRegularExpression;
using Kind = TimePiece::Kind;

constexpr int MINUTE = 60;
constexpr int HOUR = 60 * MINUTE;
constexpr int DAY = 24 * HOUR;
constexpr int WEEK = 7 * DAY;

// Digits are spelled [0-9]: with Unicode properties on (for blanks and word edges in Korean
// text), \d would also take digits that no number conversion reads.
Pattern pattern(const char* source, bool ignore_case = true) {
    Pattern::PatternOptions options = Pattern::UseUnicodePropertiesOption;
    if (ignore_case) options |= Pattern::CaseInsensitiveOption;
    return Pattern(QString::fromUtf8(source), options);
}

QRegularExpressionMatch match_at(const Pattern& re, const QString& text, qsizetype at) {
    return re.match(text, at, Pattern::NormalMatch, Pattern::AnchorAtOffsetMatchOption);
}

#define MONTH_NAMES                                                                                      \
    "(jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|" \
    "oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)"

int month_number(const QString& name) {
    static const std::array<QString, 12> starts = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString start = name.left(3).toLower();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (starts[i] == start) return static_cast<int>(i) + 1;
    }
    return 0;
}

/// A number of the text ("2", "1.5", "1,000"); infinite when it is too large for a double.
double number(const QString& digits) {
    bool ok = false;
    const double value = QString(digits).remove(QLatin1Char(',')).toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::infinity();
}

int unit_seconds(const QString& unit) {
    const QString u = unit.toLower();
    if (u == QStringLiteral("주") || u.startsWith(QLatin1Char('w'))) return WEEK;
    if (u == QStringLiteral("일") || u.startsWith(QLatin1Char('d'))) return DAY;
    if (u == QStringLiteral("시간") || u.startsWith(QLatin1Char('h'))) return HOUR;
    if (u == QStringLiteral("분") || u.startsWith(QLatin1Char('m'))) return MINUTE;
    return 1;
}

TimePiece duration(double count, int unit) {
    TimePiece piece;
    piece.kind = Kind::DURATION;
    piece.seconds = count * unit;
    piece.unit_seconds = unit;
    return piece;
}

TimePiece time_of_day(Kind kind, int hour, int minute, int second) {
    TimePiece piece;
    piece.kind = kind;
    piece.hour = hour;
    piece.minute = minute;
    piece.second = second;
    piece.valid = hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    return piece;
}

/// A 12-hour reading: 12 AM is midnight, 12 PM noon; hours outside 1..12 name no time.
TimePiece twelve_hour_clock(int hour, int minute, int second, bool afternoon) {
    if (hour < 1 || hour > 12) {
        TimePiece piece = time_of_day(Kind::CLOCK, 0, 0, 0);
        piece.valid = false;
        return piece;
    }
    const int hour24 = hour == 12 ? (afternoon ? 12 : 0) : (afternoon ? hour + 12 : hour);
    return time_of_day(Kind::CLOCK, hour24, minute, second);
}

TimePiece date(std::optional<int> year, int month, int day) {
    TimePiece piece;
    piece.kind = Kind::DATE;
    piece.year = year;
    piece.month = month;
    piece.day = day;
    // Checked against a leap year when the year is not given; the reader checks again.
    piece.valid = QDate(year.value_or(2028), month, day).isValid();
    return piece;
}

std::optional<int> year_of(const QString& captured) {
    if (captured.isEmpty()) return std::nullopt;
    return captured.toInt();
}

struct Read {
    qsizetype length = 0;
    std::vector<TimePiece> pieces;
};
using Reader = std::optional<Read> (*)(const QString&, qsizetype);

std::optional<Read> read_iso_date(const QString& text, qsizetype at) {
    static const Pattern re = pattern(
        R"(([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})(?:(?:T|\s+)([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?(?:\.[0-9]+)?)?(?![0-9]))");
    const auto m = match_at(re, text, at);
    if (!m.hasMatch()) return std::nullopt;
    Read read{m.capturedLength(),
              {date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt())}};
    if (m.hasCaptured(4)) {
        read.pieces.push_back(
            time_of_day(Kind::CLOCK, m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()));
    }
    return read;
}

std::optional<Read> read_korean_date(const QString& text, qsizetype at) {
    static const Pattern re = pattern(R"((?:([0-9]{4})\s*년\s*)?([0-9]{1,2})\s*월\s*([0-9]{1,2})\s*일)");
    const auto m = match_at(re, text, at);
    if (!m.hasMatch()) return std::nullopt;
    return Read{m.capturedLength(),
                {date(year_of(m.captured(1)), m.captured(2).toInt(), m.captured(3).toInt())}};
}

std::optional<Read> read_month_first_date(const QString& text, qsizetype at) {
    static const Pattern re =
        pattern(MONTH_NAMES R"(\.?\s+([0-9]{1,2})(?:st|nd|rd|th)?(?![0-9:])(?:,?\s*([0-9]{4})(?![0-9:]))?)");
    const auto m = match_at(re, text, at);
    if (!m.hasMatch()) return std::nullopt;
    return Read{m.capturedLength(),
                {date(year_of(m.captured(3)), month_number(m.captured(1)), m.captured(2).toInt())}};
}

std::optional<Read> read_day_first_date(const QString& text, qsizetype at) {
    static const Pattern re = pattern(R"(([0-9]{1,2})(?:st|nd|rd|th)?\s+(?:of\s+)?)" MONTH_NAMES
                                      R"(\.?(?![a-z])(?:,?\s*([0-9]{4})(?![0-9:]))?)");
    const auto m = match_at(re, text, at);
    if (!m.hasMatch()) return std::nullopt;
    return Read{m.capturedLength(),
                {date(year_of(m.captured(3)), month_number(m.captured(2)), m.captured(1).toInt())}};
}

std::optional<Read> read_day_word(const QString& text, qsizetype at) {
    static const Pattern re = pattern(R"((today|tomorrow|오늘|내일|모레)(?![a-z]))");
    const auto m = match_at(re, text, at);
    if (!m.hasMatch()) return std::nullopt;
    const QString word = m.captured(1).toLower();
    TimePiece piece;
    piece.kind = Kind::DAY_OFFSET;
    piece.days = word == QLatin1String("today") || word == QStringLiteral("오늘") ? 0
                 : word == QStringLiteral("모레")                                 ? 2
                                                                                  : 1;
    return Read{m.capturedLength(), {piece}};
}

std::optional<Read> read_english_clock(const QString& text, qsizetype at) {
    static const Pattern re =
        pattern(R"(([0-9]{1,2})(?::([0-9]{2}))?(?::([0-9]{2}))?\s*([ap])\.?\s?m\.?(?![a-z]))");
    static const Pattern named = pattern(R"((noon|midnight|정오|자정)(?![a-z]))");
    if (const auto m = match_at(re, text, at); m.hasMatch()) {
        const bool afternoon = m.captured(4).toLower() == QLatin1String("p");
        return Read{m.capturedLength(),
                    {twelve_hour_clock(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                       afternoon)}};
    }
    if (const auto m = match_at(named, text, at); m.hasMatch()) {
        const QString word = m.captured(1).toLower();
        const bool noon = word == QLatin1String("noon") || word == QStringLiteral("정오");
        return Read{m.capturedLength(), {time_of_day(Kind::CLOCK, noon ? 12 : 0, 0, 0)}};
    }
    return std::nullopt;
}

// "오후 3시 45분", "15시", "3시 반", "오후 3:45". "시간" is a duration's hours, not a clock.
std::optional<Read> read_korean_clock(const QString& text, qsizetype at) {
    static const Pattern re = pattern(
        R"((?:(오전|오후)\s*)?([0-9]{1,2})(?:\s*시(?!간)(?:\s*([0-9]{1,2})\s*분(?!기)|\s*(반))?|:([0-9]{2})(?::([0-9]{2}))?(?![0-9])))");
    const auto m = match_at(re, text, at);
    if (!m.hasMatch()) return std::nullopt;
    const QString meridiem = m.captured(1);
    const bool colon = m.hasCaptured(5);
    if (colon && meridiem.isEmpty()) return std::nullopt;  // a bare "3:45" is read as such
    const int hour = m.captured(2).toInt();
    const int minute = colon ? m.captured(5).toInt() : m.hasCaptured(4) ? 30 : m.captured(3).toInt();
    const int second = colon ? m.captured(6).toInt() : 0;
    if (meridiem.isEmpty()) return Read{m.capturedLength(), {time_of_day(Kind::CLOCK, hour, minute, second)}};
    return Read{m.capturedLength(),
                {twelve_hour_clock(hour, minute, second, meridiem == QStringLiteral("오후"))}};
}

std::optional<Read> read_colon_time(const QString& text, qsizetype at) {
    static const Pattern re = pattern(R"(([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?(?![0-9]))");
    const auto m = match_at(re, text, at);
    if (!m.hasMatch()) return std::nullopt;
    return Read{
        m.capturedLength(),
        {time_of_day(Kind::COLON_TIME, m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt())}};
}

std::optional<Read> read_english_duration(const QString& text, qsizetype at) {
    static const Pattern re = pattern(
        R"(([0-9]{1,3}(?:,[0-9]{3})+|[0-9]+(?:\.[0-9]+)?)\s*(weeks?|wks?|w|days?|d|hours?|hrs?|h|minutes?|mins?|m|seconds?|secs?|s)(?![a-z]))");
    static const Pattern words = pattern(R"((an?|one)\s+(week|day|hour|minute|second)(?![a-z]))");
    if (const auto m = match_at(re, text, at); m.hasMatch()) {
        return Read{m.capturedLength(), {duration(number(m.captured(1)), unit_seconds(m.captured(2)))}};
    }
    if (const auto m = match_at(words, text, at); m.hasMatch()) {
        return Read{m.capturedLength(), {duration(1, unit_seconds(m.captured(2)))}};
    }
    return std::nullopt;
}

std::optional<Read> read_korean_duration(const QString& text, qsizetype at) {
    static const Pattern re = pattern(R"(([0-9]+(?:\.[0-9]+)?)\s*(주|일|시간|분|초)(?!기)(\s*반)?)");
    static const Pattern words = pattern(R"((하루|이틀|사흘))");
    if (const auto m = match_at(re, text, at); m.hasMatch()) {
        const double half = m.hasCaptured(3) ? 0.5 : 0.0;
        return Read{m.capturedLength(),
                    {duration(number(m.captured(1)) + half, unit_seconds(m.captured(2)))}};
    }
    if (const auto m = match_at(words, text, at); m.hasMatch()) {
        const QString word = m.captured(1);
        const int days = word == QStringLiteral("하루") ? 1 : word == QStringLiteral("이틀") ? 2 : 3;
        return Read{m.capturedLength(), {duration(days, DAY)}};
    }
    return std::nullopt;
}

struct NamedZone {
    const char* name;
    int hours;
};
// Abbreviations that name one zone only; "CST", "IST", "BST" name several and stay unknown.
constexpr std::array<NamedZone, 13> NAMED_ZONES = {{{"UTC", 0},
                                                    {"GMT", 0},
                                                    {"KST", 9},
                                                    {"JST", 9},
                                                    {"PST", -8},
                                                    {"PDT", -7},
                                                    {"MST", -7},
                                                    {"MDT", -6},
                                                    {"EST", -5},
                                                    {"EDT", -4},
                                                    {"CET", 1},
                                                    {"CEST", 2},
                                                    {"AEST", 10}}};

TimePiece zone(int seconds) {
    TimePiece piece;
    piece.kind = Kind::ZONE;
    piece.utc_offset_seconds = seconds;
    piece.valid = seconds >= -14 * HOUR && seconds <= 14 * HOUR;
    return piece;
}

int offset_seconds(const QString& sign, const QString& hours, const QString& minutes) {
    const int magnitude = hours.toInt() * HOUR + minutes.toInt() * MINUTE;
    return sign == QLatin1String("-") ? -magnitude : magnitude;
}

/// The zone written right after a time: "UTC", "GMT+9", "+09:00", "Z", "KST", or a word
/// that looks like one ("ET", "AEDT") and is not known.
std::optional<Read> read_zone(const QString& text, qsizetype at) {
    static const Pattern offset =
        pattern(R"(\s*\(?(?:UTC|GMT)?\s*([+-])([0-9]{1,2})(?::?([0-9]{2}))?\)?(?![0-9]))");
    static const Pattern utc_letter = pattern(R"(Z(?![A-Za-z0-9]))", false);
    static const Pattern word = pattern(R"(\s*\(?([A-Za-z]{1,5})\)?(?![A-Za-z]))", false);
    static const Pattern zone_like = pattern(R"(^[A-Z]{0,4}T$)", false);
    if (const auto m = match_at(offset, text, at); m.hasMatch()) {
        // A bare sign needs hours and minutes ("+09:00"); after UTC or GMT the hours will do.
        const bool named = m.captured(0).contains(QLatin1String("UTC"), Qt::CaseInsensitive) ||
                           m.captured(0).contains(QLatin1String("GMT"), Qt::CaseInsensitive);
        if (named || m.hasCaptured(3)) {
            return Read{m.capturedLength(),
                        {zone(offset_seconds(m.captured(1), m.captured(2), m.captured(3)))}};
        }
    }
    if (const auto m = match_at(utc_letter, text, at); m.hasMatch())
        return Read{m.capturedLength(), {zone(0)}};
    const auto m = match_at(word, text, at);
    if (!m.hasMatch()) return std::nullopt;
    const QString name = m.captured(1);
    for (const NamedZone& known : NAMED_ZONES) {
        if (name.compare(QLatin1String(known.name), Qt::CaseInsensitive) == 0) {
            return Read{m.capturedLength(), {zone(known.hours * HOUR)}};
        }
    }
    if (zone_like.match(name).hasMatch()) {
        TimePiece unknown;
        unknown.kind = Kind::UNKNOWN_ZONE;
        return Read{m.capturedLength(), {unknown}};
    }
    return std::nullopt;
}

bool names_time_of_day(const Read& read) {
    return read.pieces.back().kind == Kind::CLOCK || read.pieces.back().kind == Kind::COLON_TIME;
}

std::optional<Read> read_piece(const QString& text, qsizetype at) {
    static constexpr std::array<Reader, 10> readers = {
        read_iso_date,         read_korean_date,     read_month_first_date, read_day_first_date,
        read_day_word,         read_english_clock,   read_korean_clock,     read_colon_time,
        read_english_duration, read_korean_duration,
    };
    for (const Reader reader : readers) {
        std::optional<Read> read = reader(text, at);
        if (!read) continue;
        if (names_time_of_day(*read)) {
            if (auto zone_read = read_zone(text, at + read->length)) {
                read->length += zone_read->length;
                read->pieces.push_back(zone_read->pieces.front());
            }
        }
        return read;
    }
    return std::nullopt;
}

/// The words and marks that join the pieces of one phrase ("tomorrow at 3:45 PM",
/// "1 day and 2 hours", "Tuesday, January 5").
qsizetype joiner_length(const QString& text, qsizetype at) {
    static const Pattern re = pattern(
        R"((?:\s|,|&|\b(?:and|at|on|of|the|(?:mon|tues?|wed(?:nes)?|thu(?:rs)?|fri|sat(?:ur)?|sun)(?:day)?)\b\.?)*)");
    return match_at(re, text, at).capturedLength();
}

/// Where a piece may begin: a number not inside a longer number or a word, a word not
/// inside a longer word.
bool may_begin_at(const QString& text, qsizetype at) {
    if (at == 0) return true;
    const QChar before = text[at - 1];
    if (text[at].isDigit()) {
        const bool ascii_letter = before.isLetter() && before.unicode() < 0x80;
        // "1,000 hours" is not "000 hours".
        const bool grouped = before == QLatin1Char(',') && at >= 2 && text[at - 2].isDigit();
        return !before.isDigit() && before != QLatin1Char('.') && before != QLatin1Char(':') && !ascii_letter &&
               !grouped;
    }
    return !before.isLetterOrNumber();
}

}  // namespace

std::vector<TimePhrase> time_phrases(const QString& text) {
    std::vector<TimePhrase> phrases;
    qsizetype at = 0;
    while (at < text.size()) {
        std::optional<Read> first = may_begin_at(text, at) ? read_piece(text, at) : std::nullopt;
        if (!first) {
            ++at;
            continue;
        }
        TimePhrase phrase{at, at + first->length, std::move(first->pieces)};
        while (true) {
            const qsizetype next = phrase.end + joiner_length(text, phrase.end);
            std::optional<Read> more = next < text.size() ? read_piece(text, next) : std::nullopt;
            if (!more) break;
            phrase.pieces.insert(phrase.pieces.end(), more->pieces.begin(), more->pieces.end());
            phrase.end = next + more->length;
        }
        at = phrase.end;
        phrases.push_back(std::move(phrase));
    }
    return phrases;
}

}  // namespace morvane::usage_limit
