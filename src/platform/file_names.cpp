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

#if defined(_WIN32)
bool is_valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size()) return false;
            const auto next = static_cast<char16_t>(text[i + 1]);
            if (next < 0xDC00 || next > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}
#else
bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : sequence_length(text[i]);
        if (lead >= 0x80 && length == 1) return false;  // a stray continuation or an invalid lead
        if (i + length > text.size()) return false;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if (!is_continuation_byte(text[i + k])) return false;
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no text.
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}
#endif

}  // namespace

bool is_unicode_name(const std::filesystem::path& path) {
#if defined(_WIN32)
    return is_valid_utf16(path.native());
#else
    return is_valid_utf8(path.native());
#endif
}

}  // namespace morvane::platform
