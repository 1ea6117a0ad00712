/*
 * Parses one JSON message from UTF-16 text and converts its strings to UTF-8 on the way. It is a
 * recursive descent parser: value() looks at the next unit and hands over to the method for that
 * kind of value, and all of them advance one shared cursor. Bad syntax ends the parse with a
 * MessageSyntaxError, so no partial result gets out. Surrogates without a partner are not an
 * error; they become U+FFFD.
 */
#include "cdp/message_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace cdp {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
// Protocol messages nest a few levels; a hostile depth must not exhaust the stack.
constexpr int MAX_DEPTH = 512;

// The first half of a UTF-16 pair, carrying the upper ten bits of the code point.
bool is_high_surrogate(char32_t value) {
    return value >= 0xD800 && value <= 0xDBFF;
}
// The second half of a pair, carrying the lower ten bits.
bool is_low_surrogate(char32_t value) {
    return value >= 0xDC00 && value <= 0xDFFF;
}

// Expects a code point that is not a surrogate; callers combine or replace those first. The first
// byte tells the length and each later byte holds six bits: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

/// A character that stands for itself inside a string and needs one UTF-8 byte.
bool is_plain(char16_t c) {
    // Quotes, backslashes and control characters are left out because string() must handle each of
    // them separately.
    return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\';
}

// Holds pointers into the caller's text, which must stay alive while it reads. The cursor moves on
// with each value, so one Reader serves one document.
class Reader {
  public:
    explicit Reader(std::u16string_view text)
        : _at(text.data()), _begin(text.data()), _end(text.data() + text.size()) {}

    Json document() {
        Json result = value(0);
        skip_space();
        // Trailing white space is fine, but a second value, as in "1 2", is an error.
        if (_at != _end) fail("text after the value");
        return result;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        // The offset counts UTF-16 units up to the cursor, which may already have passed the
        // offending one.
        throw MessageSyntaxError("syntax error at offset " + std::to_string(_at - _begin) + ": " + what);
    }

    void skip_space() {
        while (_at != _end && (*_at == u' ' || *_at == u'\n' || *_at == u'\r' || *_at == u'\t')) ++_at;
    }

    // The depth is the number of containers around this value. Only objects and arrays raise it,
    // since only they recurse.
    Json value(int depth) {
        skip_space();
        if (_at == _end) fail("a value is missing");
        switch (*_at) {
            case u'{':
                return object(depth + 1);
            case u'[':
                return array(depth + 1);
            case u'"':
                // string() starts after the opening quote, so the quote is consumed here.
                ++_at;
                return string();
            case u't':
                literal(u"true");
                return true;
            case u'f':
                literal(u"false");
                return false;
            case u'n':
                literal(u"null");
                return nullptr;
            default:
                // Also receives stray characters such as '}' and rejects them, so no separate
                // check is needed.
                return number();
        }
    }

    Json object(int depth) {
        // The outermost container has depth 1, so 512 levels pass and the 513th fails before
        // anything deeper is read.
        if (depth > MAX_DEPTH) fail("nesting too deep");
        ++_at;
        Json result = Json::object();
        // Writes straight into the underlying map of the result.
        auto& members = result.get_ref<Json::object_t&>();
        skip_space();
        // An empty object is recognised only here. After a comma the loop insists on a name, so
        // {"a":1,} fails.
        if (_at != _end && *_at == u'}') {
            ++_at;
            return result;
        }
        for (;;) {
            skip_space();
            if (_at == _end || *_at != u'"') fail("a member name is missing");
            ++_at;
            std::string name = string();
            skip_space();
            if (_at == _end || *_at != u':') fail("':' is missing");
            ++_at;
            // A repeated name overwrites the earlier value: {"a":1,"a":2} gives 2.
            members.insert_or_assign(std::move(name), value(depth));
            skip_space();
            if (_at == _end) fail("the object is not closed");
            if (*_at == u',') {
                ++_at;
                continue;
            }
            if (*_at != u'}') fail("',' or '}' is missing");
            ++_at;
            return result;
        }
    }

    Json array(int depth) {
        if (depth > MAX_DEPTH) fail("nesting too deep");
        ++_at;
        Json result = Json::array();
        auto& items = result.get_ref<Json::array_t&>();
        skip_space();
        if (_at != _end && *_at == u']') {
            ++_at;
            return result;
        }
        for (;;) {
            // After a comma a value must follow. In "[1,]" value() meets the bracket and number()
            // rejects it.
            items.push_back(value(depth));
            skip_space();
            if (_at == _end) fail("the array is not closed");
            if (*_at == u',') {
                ++_at;
                continue;
            }
            if (*_at != u']') fail("',' or ']' is missing");
            ++_at;
            return result;
        }
    }

    /// The rest of a string whose opening quote was read.
    std::string string() {
        std::string out;
        for (;;) {
            // Ordinary characters are gathered into a run and copied together, with one resize
            // instead of an append for each.
            const char16_t* run = _at;
            while (_at != _end && is_plain(*_at)) ++_at;
            if (_at != run) {
                const std::size_t old_size = out.size();
                out.resize(old_size + static_cast<std::size_t>(_at - run));
                char* target = out.data() + old_size;
                // Narrowing loses nothing, because is_plain() admits only units below 0x80.
                for (const char16_t* c = run; c != _at; ++c) *target++ = static_cast<char>(*c);
            }
            if (_at == _end) fail("the string is not closed");
            // The run stopped at a unit that needs a decision; it is consumed before the branches
            // look at it.
            const char16_t c = *_at++;
            if (c == u'"') return out;
            if (c == u'\\') {
                escape(out);
            } else if (c < 0x20) {
                fail("a control character inside a string");
            } else if (is_high_surrogate(c)) {
                if (_at != _end && is_low_surrogate(*_at)) {
                    // Joins the ten bits of each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    append_utf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*_at) - 0xDC00));
                    ++_at;
                } else {
                    // The unit that follows is not consumed, so it is read normally on the next
                    // turn.
                    append_utf8(out, REPLACEMENT);
                }
            } else if (is_low_surrogate(c)) {
                append_utf8(out, REPLACEMENT);
            } else {
                append_utf8(out, c);
            }
        }
    }

    // Called with the cursor just after the backslash. Every case but 'u' finishes here; 'u' goes
    // on to the hex digits below.
    void escape(std::string& out) {
        if (_at == _end) fail("the string is not closed");
        switch (*_at++) {
            case u'"':
                out.push_back('"');
                return;
            case u'\\':
                out.push_back('\\');
                return;
            case u'/':
                out.push_back('/');
                return;
            case u'b':
                out.push_back('\b');
                return;
            case u'f':
                out.push_back('\f');
                return;
            case u'n':
                out.push_back('\n');
                return;
            case u'r':
                out.push_back('\r');
                return;
            case u't':
                out.push_back('\t');
                return;
            case u'u':
                break;
            default:
                fail("an invalid escape");
        }
        const char32_t unit = hex4();
        if (is_high_surrogate(unit)) {
            // An escaped high half pairs only with an escaped low half. If a raw low surrogate
            // follows, both halves become U+FFFD.
            if (const std::optional<char32_t> low = low_surrogate_escape()) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (*low - 0xDC00));
                return;
            }
            append_utf8(out, REPLACEMENT);
        } else if (is_low_surrogate(unit)) {
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, unit);
        }
    }

    char32_t hex4() {
        // Checked once up front, so the loop can read four units without testing for the end.
        if (_end - _at < 4) fail("a \\u escape is cut short");
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char16_t c = *_at++;
            // Makes room for the next digit: "00e9" goes through 0, 0, 0xE and 0xE9.
            value <<= 4;
            if (c >= u'0' && c <= u'9')
                value |= static_cast<char32_t>(c - u'0');
            else if (c >= u'a' && c <= u'f')
                value |= static_cast<char32_t>(c - u'a' + 10);
            else if (c >= u'A' && c <= u'F')
                value |= static_cast<char32_t>(c - u'A' + 10);
            else
                fail("a \\u escape with a non-hex digit");
        }
        return value;
    }

    /// The low half of a pair when a "\uDC00".."\uDFFF" escape follows; else nothing, and nothing is read.
    std::optional<char32_t> low_surrogate_escape() {
        // A whole escape takes six units; with fewer left there can be no partner.
        if (_end - _at < 6 || _at[0] != u'\\' || _at[1] != u'u') return std::nullopt;
        const char16_t* const start = _at;
        _at += 2;
        const char32_t unit = hex4();
        if (is_low_surrogate(unit)) return unit;
        _at = start;
        return std::nullopt;
    }

    void literal(std::u16string_view word) {
        // The length is compared first, so the view on the next line cannot reach past the end of
        // the text.
        if (static_cast<std::size_t>(_end - _at) < word.size() ||
            std::u16string_view(_at, word.size()) != word)
            fail("an unknown literal");
        _at += word.size();
    }

    // Checks the grammar while copying the characters into a narrow string, because
    // std::from_chars does not read UTF-16.
    Json number() {
        // The JSON grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        std::string digits;
        // Cleared by a fraction or an exponent, so "1.0" and "1e2" become floating point although
        // their values are whole.
        bool integral = true;
        const auto take_digits = [&] {
            const std::size_t before = digits.size();
            while (_at != _end && *_at >= u'0' && *_at <= u'9') digits.push_back(static_cast<char>(*_at++));
            // The count lets callers reject an empty fraction or exponent.
            return digits.size() - before;
        };
        if (_at != _end && *_at == u'-') digits.push_back(static_cast<char>(*_at++));
        if (_at == _end || *_at < u'0' || *_at > u'9') fail("an unexpected character");
        // A leading zero stands alone: "012" reads as 0, and the "12" left over makes the caller
        // fail.
        if (*_at == u'0') {
            digits.push_back('0');
            ++_at;
        } else {
            take_digits();
        }
        if (_at != _end && *_at == u'.') {
            integral = false;
            digits.push_back('.');
            ++_at;
            if (take_digits() == 0) fail("a fraction without digits");
        }
        if (_at != _end && (*_at == u'e' || *_at == u'E')) {
            integral = false;
            digits.push_back('e');
            ++_at;
            if (_at != _end && (*_at == u'+' || *_at == u'-')) digits.push_back(static_cast<char>(*_at++));
            if (take_digits() == 0) fail("an exponent without digits");
        }
        const char* const first = digits.data();
        const char* const last = digits.data() + digits.size();
        // As nlohmann's own parser does: non-negative integers unsigned, negative
        // ones signed, and integers beyond 64 bits as floating point.
        if (integral) {
            if (digits.front() == '-') {
                std::int64_t signed_value = 0;
                // An integer that does not fit leaves this block without a result and is read
                // again below as a double.
                if (const auto [end, error] = std::from_chars(first, last, signed_value);
                    error == std::errc() && end == last)
                    return signed_value;
            } else {
                std::uint64_t unsigned_value = 0;
                if (const auto [end, error] = std::from_chars(first, last, unsigned_value);
                    error == std::errc() && end == last)
                    return unsigned_value;
            }
        }
        double floating = 0;
        const auto [end, error] = std::from_chars(first, last, floating);
        // For example, 1e-400 is accepted as an underflow, while 1e400 becomes infinite and fails.
        if (error == std::errc::result_out_of_range) {
            // Underflow reads as zero, as strtod gives it; overflow is no number.
            floating = std::strtod(digits.c_str(), nullptr);
            if (!std::isfinite(floating)) fail("a number out of range");
            return floating;
        }
        if (error != std::errc() || end != last) fail("an unreadable number");
        return floating;
    }

    // The next unit to read; equal to _end when the text is used up, so it is compared before each
    // read.
    const char16_t* _at;
    // Kept for the offset in error messages.
    const char16_t* const _begin;
    const char16_t* const _end;
};

}  // namespace

// The result owns its strings, so the text may be discarded once this returns.
Json parse_message(std::u16string_view text) {
    return Reader(text).document();
}

}  // namespace cdp
