/*
 * Checks that a JPEG stream runs through to its end marker, so that a file cut short is refused.
 * It walks the markers without decoding: segments are jumped by their length, and after a scan
 * header the compressed bytes are searched for the next real marker. All reading goes through one
 * ByteReader, because its buffer runs ahead of the device position.
 */
#include "file_queue/jpeg_structure.h"

#include <QIODevice>
#include <algorithm>
#include <array>

namespace morvane {

namespace {

constexpr int END_OF_DATA = -1;

constexpr int MARKER_PREFIX = 0xFF;
constexpr int START_OF_IMAGE = 0xD8;
constexpr int END_OF_IMAGE = 0xD9;
constexpr int START_OF_SCAN = 0xDA;
constexpr int STUFFED_ZERO = 0x00;
constexpr int TEMPORARY = 0x01;

constexpr bool is_restart_marker(int marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

// Sequential reader with its own buffer: the entropy-coded data is scanned byte by byte.
class ByteReader {
  public:
    explicit ByteReader(QIODevice& device) : _device(device) {}

    int next() {
        if (_position == _end && !fill()) return END_OF_DATA;
        return static_cast<unsigned char>(_buffer[_position++]);
    }

    bool skip(qint64 count) {
        // Buffered bytes are used up first: skipping 100 with 30 buffered moves the device by 70.
        // A device that ends sooner makes the skip fail.
        const qint64 buffered = std::min<qint64>(count, _end - _position);
        _position += buffered;
        count -= buffered;
        return count == 0 || _device.skip(count) == count;
    }

  private:
    bool fill() {
        // A read error returns -1, which is raised to 0 and so treated as the end of data.
        _end = std::max<qint64>(_device.read(_buffer.data(), static_cast<qint64>(_buffer.size())), 0);
        _position = 0;
        return _end > 0;
    }

    QIODevice& _device;
    std::array<char, 64 * 1024> _buffer{};
    qint64 _position = 0;
    qint64 _end = 0;
};

// Reads up to the next marker code, skipping stray bytes and fill bytes as the decoder does.
int next_marker(ByteReader& reader) {
    int byte = reader.next();
    while (byte != END_OF_DATA && byte != MARKER_PREFIX) byte = reader.next();
    while (byte == MARKER_PREFIX) byte = reader.next();
    return byte;
}

// Skips entropy-coded data and returns the marker that ends it.
int marker_after_scan(ByteReader& reader) {
    for (;;) {
        int byte = reader.next();
        if (byte != MARKER_PREFIX) {
            if (byte == END_OF_DATA) return END_OF_DATA;
            continue;
        }
        while (byte == MARKER_PREFIX) byte = reader.next();
        // FF 00 stands for a data byte FF, and restart markers lie inside the scan, so neither
        // ends it.
        if (byte != STUFFED_ZERO && !is_restart_marker(byte)) return byte;
    }
}

}  // namespace

bool jpeg_stream_is_complete(QIODevice& device) {
    // The device may have been read already, so the walk rewinds it first.
    if (!device.seek(0)) return false;
    ByteReader reader(device);
    if (reader.next() != MARKER_PREFIX || reader.next() != START_OF_IMAGE) return false;

    int marker = next_marker(reader);
    while (marker != END_OF_DATA) {
        if (marker == END_OF_IMAGE) return true;
        // These markers carry no length field.
        if (marker == TEMPORARY || is_restart_marker(marker)) {
            marker = next_marker(reader);
            continue;
        }
        const int high = reader.next();
        const int low = reader.next();
        if (high == END_OF_DATA || low == END_OF_DATA) return false;
        const int length = (high << 8) | low;
        // The length counts its own two bytes: 00 10 means 16, so 14 are left to skip.
        if (length < 2 || !reader.skip(length - 2)) return false;
        marker = marker == START_OF_SCAN ? marker_after_scan(reader) : next_marker(reader);
    }
    return false;
}

}  // namespace morvane
