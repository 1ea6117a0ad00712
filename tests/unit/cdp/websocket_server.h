#pragma once
// A scripted WebSocket server on a loopback port for the transport's tests:
// it answers the upgrade as told, writes the frames it was given, records
// what the client sends and ends the TCP connection once the client closes.

#include <QByteArray>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdp/websocket_frames.h"

namespace cdp_test {

using cdp::websocket::Opcode;

/// One frame as a server writes it (never masked unless a case says so).
struct ServerFrame {
    Opcode opcode = Opcode::TEXT;
    QByteArray payload;
    bool fin = true;
    unsigned char extra_bits = 0;  // reserved or mask bits to set, for broken frames
};

/// The bytes of `frame`, with the length in its shortest form.
inline QByteArray encode(const ServerFrame& frame) {
    QByteArray out;
    out.append(static_cast<char>((frame.fin ? 0x80 : 0) | (frame.extra_bits & 0x70) |
                                 static_cast<unsigned char>(frame.opcode)));
    const unsigned char mask_bit = frame.extra_bits & 0x80;
    const auto size = static_cast<std::uint64_t>(frame.payload.size());
    if (size < 126) {
        out.append(static_cast<char>(mask_bit | size));
    } else if (size <= 0xFFFF) {
        out.append(static_cast<char>(mask_bit | 126));
        for (int shift = 8; shift >= 0; shift -= 8) out.append(static_cast<char>((size >> shift) & 0xFF));
    } else {
        out.append(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.append(static_cast<char>((size >> shift) & 0xFF));
    }
    if (mask_bit != 0) out.append(4, '\0');  // a zero mask leaves the payload as it is
    return out + frame.payload;
}

/// A frame the client sent, unmasked.
struct ClientFrame {
    Opcode opcode = Opcode::TEXT;
    QByteArray payload;
    bool masked = false;
    int length_form = 0;  // 7, 16 or 64 bits
};

/// Splits the client's bytes into frames; an incomplete tail is left out.
inline std::vector<ClientFrame> decode_client_frames(const QByteArray& bytes) {
    std::vector<ClientFrame> frames;
    qsizetype at = 0;
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    while (at + 2 <= bytes.size()) {
        ClientFrame frame;
        frame.opcode = static_cast<Opcode>(byte(at) & 0x0F);
        frame.masked = (byte(at + 1) & 0x80) != 0;
        std::uint64_t size = byte(at + 1) & 0x7F;
        qsizetype head = 2;
        frame.length_form = 7;
        if (size >= 126) {
            const int extended = size == 126 ? 2 : 8;
            frame.length_form = size == 126 ? 16 : 64;
            if (at + 2 + extended > bytes.size()) break;
            size = 0;
            for (int i = 0; i < extended; ++i) size = (size << 8) | byte(at + 2 + i);
            head += extended;
        }
        const qsizetype mask_at = at + head;
        if (frame.masked) head += 4;
        if (at + head + static_cast<qsizetype>(size) > bytes.size()) break;
        frame.payload = bytes.mid(at + head, static_cast<qsizetype>(size));
        if (frame.masked)
            for (qsizetype i = 0; i < frame.payload.size(); ++i)
                frame.payload[i] = static_cast<char>(frame.payload[i] ^ bytes[mask_at + (i & 3)]);
        frames.push_back(frame);
        at += head + static_cast<qsizetype>(size);
    }
    return frames;
}

/// The server. `answer` builds the reply to the upgrade from the client's key.
class WebSocketServer {
  public:
    using Answer = std::function<QByteArray(const QByteArray& key)>;

    /// The answer of a WebSocket server that accepts.
    static QByteArray accepting(const QByteArray& key) {
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                .toBase64();
        return "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
               accept + "\r\n\r\n";
    }

    explicit WebSocketServer(QByteArray after_upgrade = {}, Answer answer = accepting)
        : _after_upgrade(std::move(after_upgrade)), _answer(std::move(answer)) {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            _peer.reset(_server.nextPendingConnection());
            QObject::connect(_peer.get(), &QTcpSocket::readyRead, _peer.get(), [this] { on_read(); });
        });
    }

    std::string url(const std::string& path = "/devtools/browser/test") const {
        return "ws://127.0.0.1:" + std::to_string(_server.serverPort()) + path;
    }

    /// Writes more bytes to the client.
    void write(const QByteArray& bytes) {
        _peer->write(bytes);
        _peer->flush();
    }
    /// Ends the TCP connection without a close frame.
    void drop() { _peer->abort(); }

    const QByteArray& request() const { return _request; }
    std::vector<ClientFrame> received() const { return decode_client_frames(_from_client); }
    bool client_gone() const { return !_peer || _peer->state() == QAbstractSocket::UnconnectedState; }

  private:
    void on_read() {
        const QByteArray data = _peer->readAll();
        if (!_upgraded) {
            _request += data;
            const qsizetype end = _request.indexOf("\r\n\r\n");
            if (end < 0) return;
            _upgraded = true;
            _from_client = _request.mid(end + 4);
            _request.truncate(end + 4);
            _peer->write(_answer(header("Sec-WebSocket-Key")) + _after_upgrade);
            _peer->flush();
            return;
        }
        _from_client += data;
        // As a real server does: the client's close frame ends the TCP connection.
        for (const ClientFrame& frame : received())
            if (frame.opcode == Opcode::CLOSE) {
                _peer->disconnectFromHost();
                return;
            }
    }

    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : _request.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

    QTcpServer _server;
    std::unique_ptr<QTcpSocket> _peer;
    QByteArray _after_upgrade;
    Answer _answer;
    QByteArray _request;
    QByteArray _from_client;
    bool _upgraded = false;
};

/// Runs the event loop until `done()` or 5 s; returns `done()`.
inline bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

}  // namespace cdp_test
