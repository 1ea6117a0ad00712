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

}  // namespace morvane::platform
