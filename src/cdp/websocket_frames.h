#pragma once
// WebSocket framing (RFC 6455) for the client side: masked frames out, the
// server's unmasked frames in, reassembled into messages.

#include <QByteArray>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace cdp::websocket {

/// Frame opcodes.
enum class Opcode : std::uint8_t {
    CONTINUATION = 0x0,
    TEXT = 0x1,
    BINARY = 0x2,
    CLOSE = 0x8,
    PING = 0x9,
    PONG = 0xA,
};

/// Close status codes the client sends.
inline constexpr std::uint16_t CLOSE_NORMAL = 1000;
inline constexpr std::uint16_t CLOSE_PROTOCOL_ERROR = 1002;
inline constexpr std::uint16_t CLOSE_TOO_BIG = 1009;

/// The longest message accepted; a full-page screenshot of a tall page runs to tens of megabytes.
inline constexpr std::uint64_t MAX_MESSAGE_BYTES = 512ull * 1024 * 1024;

/// Appends one final client frame of `opcode` carrying `payload`, masked with `mask`.
void append_client_frame(QByteArray& out, Opcode opcode, std::string_view payload,
                         const std::array<unsigned char, 4>& mask);

/// The payload of a close frame: the status code, big-endian.
std::string close_payload(std::uint16_t code);

/// What the server sent: a whole message (text or binary) or a control frame.
struct Received {
    Opcode opcode = Opcode::TEXT;
    QByteArray payload;
};

/// Turns the server's byte stream into messages and control frames, in order.
/// Bytes are taken as they come, in pieces of any size; a message's payload is
/// copied once, into its own buffer, however many frames and reads it spans.
class FrameReader {
  public:
    explicit FrameReader(std::uint64_t max_message_bytes = MAX_MESSAGE_BYTES)
        : _max_message_bytes(max_message_bytes) {}

    /// Consumes `data`; what it completes is queued for `take`. Returns the
    /// violation when the stream breaks the protocol (the reader then ignores
    /// all further bytes; what was queued before stays).
    std::optional<std::string> feed(const char* data, std::size_t size);
    /// The next complete message or control frame, if any.
    std::optional<Received> take();
    /// The close code that fits the violation `feed` reported.
    std::uint16_t failure_code() const { return _failure_code; }

  private:
    std::optional<std::string> parse_header();
    void finish_frame();

    std::uint64_t _max_message_bytes;
    QByteArray _header;  // the bytes of the frame header read so far
    bool _in_payload = false;
    bool _fin = false;
    Opcode _opcode = Opcode::TEXT;
    std::uint64_t _payload_left = 0;
    std::optional<Opcode> _message_opcode;  // set while a data message is being assembled
    QByteArray _message;
    QByteArray _control;
    std::deque<Received> _ready;
    bool _failed = false;
    std::uint16_t _failure_code = CLOSE_PROTOCOL_ERROR;
};

}  // namespace cdp::websocket
