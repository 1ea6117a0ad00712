#include "chatgpt_automation/prompt_text.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <deque>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace morvane {

namespace {

// ZERO_WIDTH_RE: characters rich-text editors insert as caret anchors and joiners.
constexpr std::u32string_view ZERO_WIDTH_RE = U"\u200B\u200C\u200D\u2060\uFEFF";
constexpr char32_t NO_BREAK_SPACE = U'\u00A0';
constexpr std::u32string_view KEY_PHRASE_TRAILERS = U".!?\u3002";

// Below this length of the second text every character may seed a block.
constexpr std::size_t POPULARITY_MIN_LENGTH = 200;

// UTF-32 gives one element per code point, where QString itself uses two for characters beyond
// U+FFFF. Malformed UTF-8 does not fail but decodes to replacement characters.
std::u32string to_u32(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU32String();
}

std::string to_utf8(const std::u32string& text) {
    return QString::fromStdU32String(text).toStdString();
}

// Covers more than the space and tab that normalized_line collapses: an ideographic space is
// trimmed at the ends of a line but kept inside it.
bool is_white_space(char32_t c) {
    return QChar::isSpace(c);
}

std::u32string trimmed(std::u32string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_white_space(text[begin])) ++begin;
    while (end > begin && is_white_space(text[end - 1])) --end;
    return std::u32string(text.substr(begin, end - begin));
}

// Returns at least one line, which compare_prompt_read_back relies on for front() and back().
// Empty text gives one empty line, and "a\n" gives "a" and an empty line.
std::vector<std::u32string> split_lines(std::u32string_view text) {
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(U'\n', start);
        lines.emplace_back(text.substr(start, end == std::u32string_view::npos ? end : end - start));
        if (end == std::u32string_view::npos) return lines;
        start = end + 1;
    }
}

std::u32string normalized_line(std::u32string_view line) {
    std::u32string collapsed;
    bool in_blank_run = false;
    for (const char32_t c : line) {
        const bool blank = c == U' ' || c == U'\t';
        // The first blank of a run has already been written as a space, so the rest are dropped:
        // "a \t b" becomes "a b".
        if (blank && in_blank_run) continue;
        collapsed.push_back(blank ? U' ' : c);
        in_blank_run = blank;
    }
    return trimmed(collapsed);
}

// Works in two passes, first single characters and then lines, because the line rules need uniform
// line ends and plain spaces. "A", CR LF, CR LF, "  B  c" becomes "A\nB c".
std::u32string normalize(std::u32string_view text) {
    std::u32string cleaned;
    cleaned.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r') {
            cleaned.push_back(U'\n');
            if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        } else if (ZERO_WIDTH_RE.find(c) != std::u32string_view::npos) {
            continue;
        } else {
            // Replaced before the lines are processed, so a no-break space next to a plain one
            // collapses into the same run.
            cleaned.push_back(c == NO_BREAK_SPACE ? U' ' : c);
        }
    }
    std::u32string joined;
    for (const std::u32string& raw : split_lines(cleaned)) {
        const std::u32string line = normalized_line(raw);
        if (line.empty()) continue;
        if (!joined.empty()) joined.push_back(U'\n');
        joined += line;
    }
    return trimmed(joined);
}

// Lets a prompt match a composer that shows its lines joined by spaces. One character replaces
// one, so the length stays the same.
std::u32string flattened(std::u32string text) {
    std::replace(text.begin(), text.end(), U'\n', U' ');
    return text;
}

std::u32string key_phrase(std::u32string phrase) {
    while (!phrase.empty() && KEY_PHRASE_TRAILERS.find(phrase.back()) != std::u32string_view::npos)
        phrase.pop_back();
    return phrase;
}

bool contains(const std::u32string& text, const std::u32string& part) {
    return text.find(part) != std::u32string::npos;
}

// The longest-common-block search of the gestalt matcher over index ranges of `a` and `b`.
class BlockMatcher {
  public:
    BlockMatcher(const std::u32string& a, const std::u32string& b) : _a(a), _b(b) {
        // Each position list comes out in ascending order, which the early break in longest_block
        // depends on.
        for (std::size_t j = 0; j < b.size(); ++j) _positions[b[j]].push_back(j);
        if (b.size() >= POPULARITY_MIN_LENGTH) {
            // For 200 characters the limit is 3, so a character that occurs four times is dropped;
            // for 500 it is 6. This shortens the search, which visits every listed position for
            // each character of the first text.
            const std::size_t limit = b.size() / 100 + 1;
            for (auto it = _positions.begin(); it != _positions.end();) {
                it = it->second.size() > limit ? _positions.erase(it) : std::next(it);
            }
        }
    }

    // Takes the longest common block, then does the same with what lies before and after it, using
    // a queue instead of recursion. For "abxcd" and "abcd" it finds "ab", then "cd" in the
    // remainders "xcd" and "cd", 4 in all, a ratio of 8 / 9.
    std::size_t matching_characters() const {
        std::size_t total = 0;
        std::deque<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> ranges{
            {0, _a.size(), 0, _b.size()}};
        while (!ranges.empty()) {
            const auto [alo, ahi, blo, bhi] = ranges.front();
            ranges.pop_front();
            const auto [i, j, size] = longest_block(alo, ahi, blo, bhi);
            if (size == 0) continue;
            total += size;
            // A remainder is queued only if both texts have characters left on that side, as one
            // empty side cannot match.
            if (alo < i && blo < j) ranges.emplace_back(alo, i, blo, j);
            if (i + size < ahi && j + size < bhi) ranges.emplace_back(i + size, ahi, j + size, bhi);
        }
        return total;
    }

  private:
    std::tuple<std::size_t, std::size_t, std::size_t> longest_block(std::size_t alo, std::size_t ahi,
                                                                    std::size_t blo, std::size_t bhi) const {
        std::size_t best_i = alo;
        std::size_t best_j = blo;
        std::size_t best_size = 0;
        // Length of the block ending at (i - 1, j), keyed by j.
        std::unordered_map<std::size_t, std::size_t> run_lengths;
        for (std::size_t i = alo; i < ahi; ++i) {
            std::unordered_map<std::size_t, std::size_t> next_lengths;
            const auto found = _positions.find(_a[i]);
            if (found != _positions.end()) {
                for (const std::size_t j : found->second) {
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    // The test for 0 keeps the unsigned j - 1 from wrapping round. Positions below
                    // blo are never entered, so a run cannot reach back out of the range.
                    const auto before = j > 0 ? run_lengths.find(j - 1) : run_lengths.end();
                    const std::size_t size = (before == run_lengths.end() ? 0 : before->second) + 1;
                    next_lengths[j] = size;
                    // Strictly greater, so of several blocks of equal length the one found first
                    // is kept.
                    if (size > best_size) {
                        best_i = i + 1 - size;
                        best_j = j + 1 - size;
                        best_size = size;
                    }
                }
            }
            // A character without listed positions leaves next_lengths empty, which ends all runs
            // at this point.
            run_lengths = std::move(next_lengths);
        }
        // Characters left out as too frequent still lengthen the block at either end.
        while (best_i > alo && best_j > blo && _a[best_i - 1] == _b[best_j - 1]) {
            --best_i;
            --best_j;
            ++best_size;
        }
        // This also runs when no block was seeded: best_size is then 0 and the comparison starts
        // at alo and blo, so equal beginnings made of frequent characters still count.
        while (best_i + best_size < ahi && best_j + best_size < bhi &&
               _a[best_i + best_size] == _b[best_j + best_size])
            ++best_size;
        return {best_i, best_j, best_size};
    }

    // Only references are held, so both strings must outlive the matcher.
    const std::u32string& _a;
    const std::u32string& _b;
    std::unordered_map<char32_t, std::vector<std::size_t>> _positions;
};

double ratio(const std::u32string& a, const std::u32string& b) {
    const std::size_t total = a.size() + b.size();
    if (total == 0) return 1.0;
    // The order of the arguments matters, because the frequency rule looks only at the second
    // text.
    return 2.0 * static_cast<double>(BlockMatcher(a, b).matching_characters()) / static_cast<double>(total);
}

}  // namespace

// Composition comes first, so that a letter with a separate accent and its single-character form
// become the same code point and count as the same length.
std::string normalize_prompt_text(std::string_view text) {
    const QString composed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                 .normalized(QString::NormalizationForm_C);
    return to_utf8(normalize(composed.toStdU32String()));
}

int code_point_count(std::string_view utf8) {
    return static_cast<int>(to_u32(utf8).size());
}

double similarity_ratio(std::string_view first, std::string_view second) {
    return ratio(to_u32(first), to_u32(second));
}

PromptReadBack compare_prompt_read_back(std::string_view expected, std::string_view actual) {
    const std::u32string expected_text = to_u32(expected);
    const std::vector<std::u32string> lines = split_lines(expected_text);
    const std::u32string first_phrase = key_phrase(lines.front());
    const std::u32string last_phrase = key_phrase(lines.back());

    const std::u32string expected_flat = flattened(expected_text);
    const std::u32string actual_flat = flattened(to_u32(actual));

    PromptReadBack result;
    result.first_key_phrase_found = !first_phrase.empty() && contains(actual_flat, first_phrase);
    result.last_key_phrase_found = !last_phrase.empty() && contains(actual_flat, last_phrase);
    if (actual_flat == expected_flat) {
        result.substantial = true;
    } else if (!actual_flat.empty() && !contains(actual_flat, expected_flat)) {
        // A composer that lost or altered a few characters; one that holds the whole prompt
        // and more (typed twice, text left before it) would send that more, and never counts.
        const auto least_length = std::max<std::size_t>(1, expected_flat.size() * 8 / 10);
        const auto most_length = expected_flat.size() + (expected_flat.size() - least_length);
        result.substantial = actual_flat.size() >= least_length && actual_flat.size() <= most_length &&
                             ratio(expected_flat, actual_flat) >= 0.85;
    }
    result.confirmed = !actual_flat.empty() && result.first_key_phrase_found &&
                       result.last_key_phrase_found && result.substantial;
    return result;
}

}  // namespace morvane
