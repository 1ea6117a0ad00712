/*
 * Builds masked client frames and takes the server's byte stream apart again. The reader
 * alternates between two phases: it gathers a header until `parse_header` accepts it, then moves
 * payload bytes until `finish_frame` queues a control frame or a finished message for `take`. All
 * its state lives in members, so a read may end anywhere, even inside a length field. Once a
 * violation is found, `feed` ignores further input, while `take` still yields what was queued
 * earlier.
 */
#include "cdp/websocket_frames.h"

#include <algorithm>

namespace cdp::websocket {

namespace {

constexpr unsigned char FIN = 0x80;
constexpr unsigned char RESERVED_BITS = 0x70;
constexpr unsigned char OPCODE_BITS = 0x0F;
constexpr unsigned char MASK_BIT = 0x80;
constexpr unsigned char LENGTH_BITS = 0x7F;
constexpr unsigned LENGTH_16 = 126;
constexpr unsigned LENGTH_64 = 127;
constexpr unsigned MAX_CONTROL_PAYLOAD = 125;
// A frame's announced length is reserved up to this much at once; the rest
// grows as the bytes really arrive, so a lying header cannot take the memory.
constexpr std::uint64_t MAX_UPFRONT_RESERVE = 64ull * 1024 * 1024;

bool is_control(Opcode opcode) {
    // Control opcodes have bit 3 set: PING is 0x9 and matches, BINARY is 0x2 and does not.
    return (static_cast<unsigned>(opcode) & 0x8) != 0;
}

bool is_known(unsigned opcode) {
    switch (static_cast<Opcode>(opcode)) {
        case Opcode::CONTINUATION:
        case Opcode::TEXT:
        case Opcode::BINARY:
        case Opcode::CLOSE:
        case Opcode::PING:
        case Opcode::PONG:
            return true;
    }
    return false;
}

unsigned char byte_at(const QByteArray& bytes, qsizetype at) {
    return static_cast<unsigned char>(bytes[at]);
}

}  // namespace

void append_client_frame(QByteArray& out, Opcode opcode, std::string_view payload,
                         const std::array<unsigned char, 4>& mask) {
    const std::uint64_t size = payload.size();
    // 14 is the largest possible header: two fixed bytes, eight of extended length and four of
    // mask.
    out.reserve(out.size() + 14 + static_cast<qsizetype>(size));
    out.append(static_cast<char>(FIN | static_cast<unsigned char>(opcode)));
    // Client frames are always masked (RFC 6455 5.3); lengths take the shortest form.
    if (size < LENGTH_16) {
        out.append(static_cast<char>(MASK_BIT | size));
    } else if (size <= 0xFFFF) {
        out.append(static_cast<char>(MASK_BIT | LENGTH_16));
        // The length goes out most significant byte first: a payload of 300 bytes gives 0xFE, then
        // 0x01 and 0x2C.
        for (int shift = 8; shift >= 0; shift -= 8) out.append(static_cast<char>((size >> shift) & 0xFF));
    } else {
        out.append(static_cast<char>(MASK_BIT | LENGTH_64));
        for (int shift = 56; shift >= 0; shift -= 8) out.append(static_cast<char>((size >> shift) & 0xFF));
    }
    for (const unsigned char byte : mask) out.append(static_cast<char>(byte));
    // `out` may already hold earlier frames, so the payload is written from this offset, while the
    // mask index counts from the payload's own start.
    const qsizetype start = out.size();
    out.resize(start + static_cast<qsizetype>(size));
    char* masked = out.data() + start;
    for (std::size_t i = 0; i < payload.size(); ++i)
        masked[i] = static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i & 3]);
}

std::string close_payload(std::uint16_t code) {
    // High byte first: 1000 becomes 0x03, 0xE8.
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::optional<std::string> FrameReader::feed(const char* data, std::size_t size) {
    if (_failed) return std::nullopt;
    std::size_t at = 0;
    for (;;) {
        if (!_in_payload) {
            if (at == size) return std::nullopt;
            // Headers are at most 10 bytes: byte by byte keeps a header split across reads simple.
            _header.append(data[at++]);
            if (auto failure = parse_header()) {
                _failed = true;
                return failure;
            }
            continue;
        }
        // `piece` is 0 for a frame without payload, which then finishes at once instead of waiting
        // for another read. Taking the minimum in 64 bits keeps a huge announced length from being
        // truncated.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(_payload_left, size - at));
        // Control frames may arrive between the fragments of a message, so they must not touch the
        // partly assembled `_message`.
        QByteArray& target = is_control(_opcode) ? _control : _message;
        target.append(data + at, static_cast<qsizetype>(piece));
        at += piece;
        _payload_left -= piece;
        if (_payload_left > 0) return std::nullopt;
        finish_frame();
    }
}

std::optional<Received> FrameReader::take() {
    if (_ready.empty()) return std::nullopt;
    Received next = std::move(_ready.front());
    _ready.pop_front();
    return next;
}

std::optional<std::string> FrameReader::parse_header() {
    if (_header.size() < 2) return std::nullopt;
    const unsigned char first = byte_at(_header, 0);
    const unsigned char second = byte_at(_header, 1);
    const unsigned opcode = first & OPCODE_BITS;
    const unsigned short_length = second & LENGTH_BITS;
    const bool fin = (first & FIN) != 0;
    // These checks run once per header, as soon as its two fixed bytes are there, so a bad frame
    // is refused before its extended length is awaited.
    if (_header.size() == 2) {
        // No extension was negotiated, so no reserved bit may be set.
        if ((first & RESERVED_BITS) != 0) return "a frame with reserved bits set";
        if (!is_known(opcode)) return "a frame with the unknown opcode " + std::to_string(opcode);
        if ((second & MASK_BIT) != 0) return "a masked frame (a server never masks)";
        if (is_control(static_cast<Opcode>(opcode))) {
            if (!fin) return "a fragmented control frame";
            if (short_length > MAX_CONTROL_PAYLOAD) return "a control frame longer than 125 bytes";
        } else if (static_cast<Opcode>(opcode) == Opcode::CONTINUATION) {
            if (!_message_opcode) return "a continuation frame outside a message";
        } else if (_message_opcode) {
            return "a new message inside a fragmented message";
        }
    }
    const qsizetype extended = short_length == LENGTH_16 ? 2 : short_length == LENGTH_64 ? 8 : 0;
    if (_header.size() < 2 + extended) return std::nullopt;

    std::uint64_t length = short_length;
    if (extended > 0) {
        length = 0;
        // Big-endian again: the bytes 0x01, 0x2C give 300.
        for (qsizetype i = 2; i < 2 + extended; ++i) length = (length << 8) | byte_at(_header, i);
        if (extended == 8 && (length >> 63) != 0) return "a frame length with its most significant bit set";
    }
    _opcode = static_cast<Opcode>(opcode);
    _fin = fin;
    _payload_left = length;
    _in_payload = true;
    _header.clear();
    if (is_control(_opcode)) return std::nullopt;

    const auto received = static_cast<std::uint64_t>(_message.size());
    // Every earlier fragment passed this test, so `received` never exceeds the limit and the
    // subtraction cannot wrap, whereas adding `length` to `received` could. With a limit of 100
    // and 60 bytes received, a frame of 41 is refused and one of 40 accepted.
    if (length > _max_message_bytes - received) {
        _failure_code = CLOSE_TOO_BIG;
        return "a message over " + std::to_string(_max_message_bytes) + " bytes";
    }
    // Only the first frame sets the message's type; continuations keep it and append to the same
    // buffer.
    if (_opcode != Opcode::CONTINUATION) {
        _message_opcode = _opcode;
        _message.reserve(static_cast<qsizetype>(std::min(length, MAX_UPFRONT_RESERVE)));
    }
    return std::nullopt;
}

void FrameReader::finish_frame() {
    _in_payload = false;
    if (is_control(_opcode)) {
        _ready.push_back({_opcode, std::exchange(_control, QByteArray())});
        return;
    }
    if (!_fin) return;
    // The type comes from the first frame, as the last may be a CONTINUATION. The exchange leaves
    // an empty buffer for the next message, and the reset below lets that message start without
    // being taken for an intruder.
    _ready.push_back({*_message_opcode, std::exchange(_message, QByteArray())});
    _message_opcode.reset();
}

}  // namespace cdp::websocket
