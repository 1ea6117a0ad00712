#include "platform/file_names.h"

namespace morvane::platform {

namespace {

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes in the sequence a lead byte opens; 1 for ASCII and for bytes that open none.
std::size_t sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0 && byte <= 0xF4) return 4;
    if (byte >= 0xE0) return byte <= 0xEF ? 3 : 1;
    if (byte >= 0xC2) return 2;
    return 1;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // Step back to the lead byte of the sequence the cut falls into, at most three bytes.
    std::size_t lead = end;
    while (lead > 0 && end - lead < 3 && is_continuation_byte(text[lead])) --lead;
    if (lead < end && lead + sequence_length(text[lead]) > end) end = lead;
    return text.substr(0, end);
}

std::string fit_file_name(std::string_view stem, std::string_view tail) {
    const std::size_t room = tail.size() < MAX_FILE_NAME_BYTES ? MAX_FILE_NAME_BYTES - tail.size() : 0;
    std::string name(utf8_prefix(stem, room));
    name += tail;
    return name;
}

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

/// The name as UTF-8, each unit that is no text replaced by U+FFFD, and whether there was one.
struct DecodedName {
    std::string text;
    bool valid = true;
};

#if defined(_WIN32)
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

DecodedName decode(std::wstring_view name) {
    DecodedName decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto unit = static_cast<char32_t>(static_cast<char16_t>(name[i]));
        const auto next = i + 1 < name.size() ? static_cast<char32_t>(static_cast<char16_t>(name[i + 1])) : 0;
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            append_utf8(decoded.text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            decoded.text += REPLACEMENT;
            decoded.valid = false;
        } else {
            append_utf8(decoded.text, unit);
        }
    }
    return decoded;
}
#else
/// Length of the valid UTF-8 sequence at the start of `text`, 0 when it opens none.
std::size_t valid_sequence(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    const std::size_t length = sequence_length(text[0]);
    if (length == 1 || length > text.size()) return 0;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (!is_continuation_byte(text[k])) return 0;
        code = (code << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no text.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

DecodedName decode(std::string_view name) {
    DecodedName decoded;
    for (std::size_t i = 0; i < name.size();) {
        if (const std::size_t length = valid_sequence(name.substr(i))) {
            decoded.text.append(name.substr(i, length));
            i += length;
        } else {
            decoded.text += REPLACEMENT;
            decoded.valid = false;
            ++i;
        }
    }
    return decoded;
}
#endif

}  // namespace

bool is_unicode_name(const std::filesystem::path& path) {
    return decode(path.native()).valid;
}

std::string name_text(const std::filesystem::path& path) {
    return decode(path.native()).text;
}

}  // namespace morvane::platform
