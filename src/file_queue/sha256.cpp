/*
 * Writes bytes as hexadecimal text for both digest implementations, the high four bits first: the
 * byte 0x3F becomes "3f".
 */
#include "file_queue/sha256.h"

namespace morvane {

std::string hex_text(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0F]);
    }
    return hex;
}

}  // namespace morvane
