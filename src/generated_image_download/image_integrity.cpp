#include "generated_image_download/image_integrity.h"

#include <cstdint>
#include <optional>

namespace morvane::collector {
namespace {

// A bounds-checked reader over the file's bytes; every read past the end fails.
class Cursor {
  public:
    explicit Cursor(std::span<const std::byte> data) : _data(data) {}

    std::size_t position() const { return _position; }
    bool at_end() const { return _position >= _data.size(); }

    std::optional<std::uint8_t> byte_at(std::size_t offset) const {
        if (offset >= _data.size()) return std::nullopt;
        return static_cast<std::uint8_t>(_data[offset]);
    }
    std::optional<std::uint8_t> next() {
        auto value = byte_at(_position);
        if (value) ++_position;
        return value;
    }
    bool skip(std::size_t count) {
        // The position never exceeds the data size, so this subtraction cannot wrap, whereas
        // adding a huge declared length to the position could. A refused skip leaves the cursor
        // where it was.
        if (count > _data.size() - _position) return false;
        _position += count;
        return true;
    }
    std::optional<std::uint32_t> big_endian(std::size_t width) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const auto part = next();
            if (!part) return std::nullopt;
            value = (value << 8U) | *part;
        }
        return value;
    }
    // Compares from the first byte of the data, wherever the cursor stands, and does not move it,
    // so callers still have to skip the signature.
    bool starts_with(std::string_view text) const {
        if (_data.size() < text.size()) return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (static_cast<char>(_data[i]) != text[i]) return false;
        return true;
    }

  private:
    std::span<const std::byte> _data;
    std::size_t _position = 0;
};

using End = std::optional<std::size_t>;

// PNG: chunks (length, type, data, CRC) up to and including IEND.
End png_end(Cursor cursor) {
    if (!cursor.starts_with("\x89PNG\r\n\x1a\n") || !cursor.skip(8)) return std::nullopt;
    while (true) {
        const auto length = cursor.big_endian(4);
        const auto type = cursor.big_endian(4);
        if (!length || !type || !cursor.skip(std::size_t{*length} + 4)) return std::nullopt;
        if (*type == 0x49454E44U) return cursor.position();  // "IEND"
    }
}

// Entropy-coded data runs until a marker other than a stuffed 0xFF00, a
// restart marker or fill bytes; leaves the cursor on that marker's 0xFF.
bool skip_entropy_data(Cursor& cursor) {
    while (true) {
        const auto value = cursor.byte_at(cursor.position());
        if (!value) return false;
        if (*value != 0xFF) {
            cursor.skip(1);
            continue;
        }
        const auto following = cursor.byte_at(cursor.position() + 1);
        if (!following) return false;
        if (*following == 0x00 || (*following >= 0xD0 && *following <= 0xD7)) {
            cursor.skip(2);
        } else if (*following == 0xFF) {
            // Moves one byte only, since the second 0xFF may itself begin the marker.
            cursor.skip(1);
        } else {
            return true;
        }
    }
}

// JPEG: marker segments from SOI, scans included, up to EOI.
End jpeg_end(Cursor cursor) {
    if (cursor.next() != 0xFF || cursor.next() != 0xD8) return std::nullopt;
    while (true) {
        if (cursor.next() != 0xFF) return std::nullopt;
        auto marker = cursor.next();
        while (marker == 0xFF) marker = cursor.next();  // fill bytes
        if (!marker) return std::nullopt;
        if (*marker == 0xD9) return cursor.position();                          // EOI
        if ((*marker >= 0xD0 && *marker <= 0xD7) || *marker == 0x01) continue;  // no payload
        const auto length = cursor.big_endian(2);
        if (!length || *length < 2 || !cursor.skip(*length - 2)) return std::nullopt;
        if (*marker == 0xDA && !skip_entropy_data(cursor)) return std::nullopt;  // SOS
    }
}

bool skip_gif_sub_blocks(Cursor& cursor) {
    while (true) {
        const auto size = cursor.next();
        if (!size) return false;
        if (*size == 0) return true;
        if (!cursor.skip(*size)) return false;
    }
}

std::size_t gif_colour_table_size(std::uint8_t packed) {
    // The top bit says whether a table follows and the low three bits give its size. For example
    // 0x87 gives 3 * 2^8 = 768 bytes, and 0x07 gives 0.
    return (packed & 0x80U) != 0 ? 3U * (std::size_t{1} << ((packed & 0x07U) + 1U)) : 0U;
}

// GIF: header, screen descriptor, blocks up to the trailer.
End gif_end(Cursor cursor) {
    if (!cursor.starts_with("GIF87a") && !cursor.starts_with("GIF89a")) return std::nullopt;
    const auto screen_packed = cursor.byte_at(10);
    if (!screen_packed || !cursor.skip(13 + gif_colour_table_size(*screen_packed))) return std::nullopt;
    while (true) {
        const auto introducer = cursor.next();
        if (!introducer) return std::nullopt;
        if (*introducer == 0x3B) return cursor.position();  // trailer
        if (*introducer == 0x21) {                          // extension: label, sub-blocks
            if (!cursor.skip(1) || !skip_gif_sub_blocks(cursor)) return std::nullopt;
        } else if (*introducer == 0x2C) {  // image: descriptor, local table, LZW size, data
            const auto packed = cursor.byte_at(cursor.position() + 8);
            if (!packed || !cursor.skip(9 + gif_colour_table_size(*packed) + 1)) return std::nullopt;
            if (!skip_gif_sub_blocks(cursor)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
}

// WEBP: the RIFF container's declared size must be present.
End webp_end(Cursor cursor) {
    if (!cursor.starts_with("RIFF") || !cursor.skip(4)) return std::nullopt;
    std::uint32_t declared = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) {
        const auto part = cursor.next();
        if (!part) return std::nullopt;
        declared |= std::uint32_t{*part} << shift;
    }
    if (!cursor.skip(declared)) return std::nullopt;
    return cursor.position();
}

}  // namespace

std::optional<std::size_t> image_end(std::string_view format, std::span<const std::byte> data) {
    const Cursor cursor(data);
    if (format == "png") return png_end(cursor);
    if (format == "jpeg" || format == "jpg") return jpeg_end(cursor);
    if (format == "gif") return gif_end(cursor);
    if (format == "webp") return webp_end(cursor);
    return data.size();
}

}  // namespace morvane::collector
