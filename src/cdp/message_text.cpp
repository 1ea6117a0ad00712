#include "cdp/message_text.h"

#include <limits>

namespace cdp {

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

bool is_high_surrogate(unsigned value) {
    return value >= 0xD800 && value <= 0xDBFF;
}
bool is_low_surrogate(unsigned value) {
    return value >= 0xDC00 && value <= 0xDFFF;
}

/// The value of the four hex digits at `at`, or nothing.
std::optional<unsigned> hex4(std::u16string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char16_t c = text[i];
        value <<= 4;
        if (c >= u'0' && c <= u'9')
            value |= static_cast<unsigned>(c - u'0');
        else if (c >= u'a' && c <= u'f')
            value |= static_cast<unsigned>(c - u'a' + 10);
        else if (c >= u'A' && c <= u'F')
            value |= static_cast<unsigned>(c - u'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

/// Whether a "\uXXXX" escape of a low surrogate starts at `at`.
bool low_surrogate_escape_at(std::u16string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != u'\\' || text[at + 1] != u'u') return false;
    const auto value = hex4(text, at + 2);
    return value && is_low_surrogate(*value);
}

}  // namespace

std::optional<std::u16string> repair_lone_surrogates(std::u16string_view text) {
    std::optional<std::u16string> repaired;
    const auto replace = [&](std::size_t at, std::u16string_view with) {
        if (!repaired) repaired.emplace(text);
        repaired->replace(at, with.size(), with);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\\') {
            if (i + 1 < text.size() && text[i + 1] == u'u') {
                const auto value = hex4(text, i + 2);
                if (value && is_high_surrogate(*value) && low_surrogate_escape_at(text, i + 6)) {
                    i += 11;
                    continue;
                }
                // The replacement escape has the same length, so indexes stay valid.
                if (value && (is_high_surrogate(*value) || is_low_surrogate(*value))) replace(i, u"\\uFFFD");
                i += 5;
            } else {
                ++i;  // any other escape, "\\" included
            }
        } else if (is_high_surrogate(c)) {
            if (i + 1 < text.size() && is_low_surrogate(text[i + 1]))
                ++i;
            else
                replace(i, std::u16string_view(&REPLACEMENT, 1));
        } else if (is_low_surrogate(c)) {
            replace(i, std::u16string_view(&REPLACEMENT, 1));
        }
    }
    return repaired;
}

std::optional<int> recover_message_id(std::u16string_view text) {
    int depth = 0;
    bool in_string = false;
    std::size_t start = 0;
    const auto skip_space = [&](std::size_t at) {
        while (at < text.size() &&
               (text[at] == u' ' || text[at] == u'\t' || text[at] == u'\n' || text[at] == u'\r'))
            ++at;
        return at;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (in_string) {
            if (c == u'\\') {
                ++i;
            } else if (c == u'"') {
                in_string = false;
                if (depth != 1 || text.substr(start, i - start) != u"id") continue;
                std::size_t at = skip_space(i + 1);
                if (at >= text.size() || text[at] != u':') continue;
                at = skip_space(at + 1);
                long long id = 0;
                std::size_t digits = 0;
                for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9' && digits < 10;
                     ++at, ++digits)
                    id = id * 10 + (text[at] - u'0');
                if (digits == 0 || id > std::numeric_limits<int>::max()) return std::nullopt;
                return static_cast<int>(id);
            }
        } else if (c == u'"') {
            in_string = true;
            start = i + 1;
        } else if (c == u'{' || c == u'[') {
            ++depth;
        } else if (c == u'}' || c == u']') {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace cdp
