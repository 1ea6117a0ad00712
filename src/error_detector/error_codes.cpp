/*
 * Maps error codes to a category and a short Korean line, and cuts page addresses in texts down to
 * scheme, host, port and path. The static_asserts prove the tables while compiling, so the lookups
 * scan them with no handling of empty or repeated entries. classify_error cleans a whole message;
 * summarize_gui_error prefers a fixed summary and otherwise cleans the message, keeps its first
 * line and drops driver output. Both reach sanitize_url through sanitize_urls_in_text, which
 * catches the InvalidUrlError that a direct caller of sanitize_url must handle itself. Nothing
 * here keeps state between calls.
 */
#include "error_detector/error_codes.h"

#include <QString>
#include <algorithm>

namespace morvane {

namespace {

constexpr bool is_code_text(std::string_view code) {
    // std::all_of is true for an empty range, so without this test an empty entry would count as a
    // valid code.
    if (code.empty()) return false;
    return std::all_of(code.begin(), code.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Compares each pair once. `key` picks the code out of an entry, so one check serves both plain
// code lists and code/summary tables.
template <typename Range, typename Key>
constexpr bool all_valid_and_distinct(const Range& range, Key key) {
    for (std::size_t i = 0; i < range.size(); ++i) {
        if (!is_code_text(key(range[i]))) return false;
        for (std::size_t j = i + 1; j < range.size(); ++j)
            if (key(range[i]) == key(range[j])) return false;
    }
    return true;
}

// A std::array fills missing initialisers with empty entries, so its size alone
// does not prove that every code was written down.
static_assert(all_valid_and_distinct(STOP_REQUIRED_CODES, [](std::string_view code) { return code; }));
static_assert(all_valid_and_distinct(GUI_ERROR_SUMMARIES,
                                     [](const GuiErrorSummary& entry) { return entry.first; }));
// The check above sees only `entry.first`; a row with a code but no text would pass it.
static_assert(std::none_of(GUI_ERROR_SUMMARIES.begin(), GUI_ERROR_SUMMARIES.end(),
                           [](const GuiErrorSummary& entry) { return entry.second.empty(); }));
static_assert(all_valid_and_distinct(CODE_DESCRIPTIONS,
                                     [](const GuiErrorSummary& entry) { return entry.first; }));
static_assert(std::none_of(CODE_DESCRIPTIONS.begin(), CODE_DESCRIPTIONS.end(),
                           [](const GuiErrorSummary& entry) { return entry.second.empty(); }));

// The codes in a table are distinct, so the first match is the only one. The returned view points
// at a string literal and stays valid for the whole run.
constexpr std::optional<std::string_view> find_summary(const auto& table, std::string_view code) {
    for (const GuiErrorSummary& entry : table) {
        if (entry.first == code) return entry.second;
    }
    return std::nullopt;
}

// A code has one Korean line: a description never hides a window summary, and a code that
// needs the user always has one.
static_assert(std::none_of(CODE_DESCRIPTIONS.begin(), CODE_DESCRIPTIONS.end(),
                           [](const GuiErrorSummary& entry) {
                               return find_summary(GUI_ERROR_SUMMARIES, entry.first).has_value();
                           }));
// LOGIN_REQUIRED passes through the first table, DISK_FULL through the second.
static_assert(std::all_of(STOP_REQUIRED_CODES.begin(), STOP_REQUIRED_CODES.end(), [](std::string_view code) {
    return find_summary(GUI_ERROR_SUMMARIES, code) || find_summary(CODE_DESCRIPTIONS, code);
}));

QString from_utf8(std::string_view text) {
    // A string_view need not end in a null character, so the size is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool is_line_break(QChar c) {
    switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case u'\v':
        case u'\f':
        case u'\x1c':
        case u'\x1d':
        case u'\x1e':
        case u'\x85':
        case u'\u2028':
        case u'\u2029':
            return true;
        default:
            return false;
    }
}

// Without a break the whole text is returned. "\r\n" is cut at the "\r", and a text that starts
// with a break gives an empty line.
QString first_line(const QString& text) {
    const auto end = std::find_if(text.begin(), text.end(), is_line_break);
    return text.first(end - text.begin());
}

// The driver appends its call log, and scripting layers their traceback, to error
// texts; neither may reach the window.
QString without_driver_noise(const QString& line) {
    // Starts at the full length, so a line without markers stays whole; with both markers the
    // earlier one wins.
    qsizetype cut = line.size();
    for (const QString& marker :
         {QStringLiteral("Call log:"), QStringLiteral("Traceback (most recent call last):")}) {
        const qsizetype at = line.indexOf(marker);
        if (at >= 0) cut = std::min(cut, at);
    }
    return line.first(cut).trimmed();
}

QString summary_from_message(std::string_view message) {
    if (message.empty()) return from_utf8(GENERIC_ERROR_SUMMARY);
    const QString summary =
        without_driver_noise(first_line(from_utf8(sanitize_urls_in_text(message))).trimmed());
    // A message can be non-empty and still leave nothing, for instance when it starts with "Call
    // log:"; the window then shows the generic text.
    return summary.isEmpty() ? from_utf8(GENERIC_ERROR_SUMMARY) : summary;
}

QString path_text(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload reports failure without throwing, and the path is then shown as it
    // was given. u8string yields UTF-8 whatever the platform's native path encoding is.
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    const std::u8string text = (error ? path : full).u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()));
}

// Cuts after `limit` code points, never between the two halves of a surrogate pair.
QString first_code_points(const QString& text, std::size_t limit) {
    // `index` counts UTF-16 units, `count` code points. With limit 2, "a😀b" moves index 0, 1, 3
    // and returns "a😀". An unpaired surrogate counts as one.
    qsizetype index = 0;
    for (std::size_t count = 0; count < limit && index < text.size(); ++count) {
        const bool pair =
            text[index].isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate();
        index += pair ? 2 : 1;
    }
    return text.first(index);
}

constexpr bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Length of a leading "scheme:" (without the colon), or 0 when there is none.
std::size_t scheme_length(std::string_view address) {
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return 0;
    const char first = address.front();
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return 0;
    const std::string_view scheme = address.substr(0, colon);
    return std::all_of(scheme.begin(), scheme.end(), is_scheme_char) ? colon : 0;
}

}  // namespace

bool is_stop_required(std::string_view code) {
    return std::find(STOP_REQUIRED_CODES.begin(), STOP_REQUIRED_CODES.end(), code) !=
           STOP_REQUIRED_CODES.end();
}

bool is_refusal(std::string_view code) {
    return code == "POLICY_REFUSAL";
}

std::optional<std::string_view> gui_error_summary(std::string_view code) {
    return find_summary(GUI_ERROR_SUMMARIES, code);
}

std::optional<std::string_view> korean_code_summary(std::string_view code) {
    // The tables share no code, as asserted above, so the order of the two lookups cannot change
    // the result.
    if (const std::optional<std::string_view> fixed = gui_error_summary(code)) return fixed;
    return find_summary(CODE_DESCRIPTIONS, code);
}

// The code is copied unchecked, and one that is unknown or in lower case becomes RECOVERABLE.
AutomationError classify_error(std::string_view code, std::string_view message) {
    // The message is stored with the job and written into reports: no page address keeps its query.
    return AutomationError{
        std::string(code), sanitize_urls_in_text(message),
        is_stop_required(code) ? ErrorCategory::STOP_REQUIRED : ErrorCategory::RECOVERABLE};
}

std::string summarize_gui_error(std::string_view code, std::string_view message,
                                const std::optional<std::filesystem::path>& artifact_dir) {
    // A fixed summary wins and the message is then ignored. TIMEOUT has none, so "Waited 30
    // s\nCall log: ..." gives "TIMEOUT: Waited 30 s".
    const std::optional<std::string_view> fixed = gui_error_summary(code);
    QString line = from_utf8(code) + from_utf8(GUI_ERROR_CODE_SEPARATOR) +
                   (fixed ? from_utf8(*fixed) : summary_from_message(message));
    if (artifact_dir) line += from_utf8(GUI_ERROR_ARTIFACT_SUFFIX) + path_text(*artifact_dir);
    // Cut last, so the limit covers code, summary and folder path together.
    return first_code_points(line, GUI_ERROR_MAX_CHARACTERS).toStdString();
}

std::string sanitize_url(std::string_view address) {
    std::string_view rest = address;
    const std::size_t scheme_end = scheme_length(rest);
    const std::string_view scheme = rest.substr(0, scheme_end);
    if (scheme_end > 0) rest.remove_prefix(scheme_end + 1);

    std::optional<std::string_view> authority;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // find_first_of gives npos when no delimiter follows; std::min turns that into the end of
        // the text.
        const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
        authority = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    const std::string_view path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));

    std::string cleaned;
    if (scheme_end > 0) cleaned.append(scheme).append(":");
    if (authority) {
        // User name and password never leave this function; only host and port do.
        const std::size_t at = authority->rfind('@');
        // Splitting at the last "@" drops a password that itself contains one: "u:p@q@host" leaves
        // "host".
        const std::string_view host_port =
            at == std::string_view::npos ? *authority : authority->substr(at + 1);
        // Only the presence of each bracket is compared: "[::1]:80" passes, "[::1" throws.
        const bool opened = host_port.find('[') != std::string_view::npos;
        const bool closed = host_port.find(']') != std::string_view::npos;
        if (opened != closed) throw InvalidUrlError("Invalid IPv6 URL: unclosed bracket around the host");
        cleaned.append("//").append(host_port);
    }
    cleaned.append(path);
    return cleaned;
}

// `copied` is the end of the input already written out and `search` is where the next "://" is
// sought. They part when a mark has no scheme: the search moves on while that text waits to be
// copied.
std::string sanitize_urls_in_text(std::string_view text) {
    constexpr std::string_view MARK = "://";
    constexpr std::string_view ADDRESS_END = " \t\r\n\"'<>`";
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string out;
    std::size_t copied = 0;
    std::size_t search = 0;
    for (std::size_t mark; (mark = text.find(MARK, search)) != std::string_view::npos;) {
        std::size_t start = mark;
        while (start > copied && is_scheme_char(text[start - 1])) --start;
        while (start < mark && !is_letter(text[start])) ++start;  // a scheme begins with a letter
        if (start == mark) {
            search = mark + MARK.size();
            continue;
        }
        // A further "://" before this end, as in a redirect parameter, belongs to the same address
        // and is not handled separately.
        const std::size_t end = std::min(text.find_first_of(ADDRESS_END, mark), text.size());
        const std::string_view address = text.substr(start, end - start);
        out.append(text.substr(copied, start - copied));
        try {
            out.append(sanitize_url(address));
        } catch (const InvalidUrlError&) {
            const std::size_t authority = mark - start + MARK.size();
            out.append(address.substr(0, std::min(address.find_first_of("/?#", authority), address.size())));
        }
        // `end` lies beyond the mark, so each round moves forward and the loop ends.
        copied = end;
        search = end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace morvane
