#include <QCoreApplication>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>

#include "cdp/errors.h"
#include "cdp/transport.h"
#include "cdp/websocket_frames.h"
#include "cdp/websocket_handshake.h"

namespace cdp {

namespace {

using websocket::Opcode;

constexpr char CLOSED_REASON[] = "Browser has been closed";
constexpr qsizetype LARGE_MESSAGE_BYTES = 1024 * 1024;

/// A plain WebSocket client over one TCP connection. The DevTools endpoint is
/// always `ws://` on a loopback address, so no TLS stack is ever loaded.
class WebSocketTransport final : public Transport {
  public:
    WebSocketTransport() {
        QObject::connect(&_socket, &QTcpSocket::connected, &_socket, [this] { on_connected(); });
        QObject::connect(&_socket, &QTcpSocket::readyRead, &_socket, [this] { on_ready_read(); });
        QObject::connect(&_socket, &QTcpSocket::disconnected, &_socket, [this] { on_disconnected(); });
        QObject::connect(&_socket, &QTcpSocket::errorOccurred, &_socket,
                         [this](QAbstractSocket::SocketError) { on_error(); });
    }

    ~WebSocketTransport() override {
        _socket.disconnect();
        _socket.abort();
    }

    WebSocketTransport(const WebSocketTransport&) = delete;
    WebSocketTransport& operator=(const WebSocketTransport&) = delete;

    /// Connects and completes the upgrade, pumping events meanwhile.
    void open(const std::string& url, int timeout_ms) {
        const websocket::Endpoint endpoint = websocket::parse_endpoint(url);
        _key = websocket::make_key();
        _request = websocket::upgrade_request(endpoint, _key);
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        _opening = &loop;
        _state = State::CONNECTING;
        timer.start(timeout_ms);
        _socket.connectToHost(endpoint.host, endpoint.port);
        if (_state == State::CONNECTING || _state == State::HANDSHAKE) loop.exec();
        _opening = nullptr;
        if (_state == State::OPEN) {
            // Frames that came with the upgrade's answer wait until the connection listens.
            QMetaObject::invokeMethod(
                &_socket, [this] { deliver(); }, Qt::QueuedConnection);
            return;
        }
        _state = State::CLOSED;  // before the abort, whose `disconnected` must not count as a failure
        _socket.abort();
        if (!_open_failure.empty()) throw Error("WebSocket " + url + ": " + _open_failure);
        throw TimeoutError("WebSocket " + url + ": Timeout " + std::to_string(timeout_ms) + "ms exceeded");
    }

    void send(const std::string& message) override {
        if (_state == State::OPEN) send_frame(Opcode::TEXT, message);
    }

    void close() override {
        if (_state == State::OPEN) {
            send_frame(Opcode::CLOSE, websocket::close_payload(websocket::CLOSE_NORMAL));
            _state = State::CLOSING;
            // Sends what is queued, then ends the TCP connection; `on_disconnected`
            // reports, from the event loop even when the socket ends at once.
            _closing_now = true;
            _socket.disconnectFromHost();
            _closing_now = false;
        } else if (_state != State::CLOSING && _state != State::CLOSED) {
            _socket.abort();
        }
    }

    bool is_open() const override { return _state == State::OPEN; }

  private:
    enum class State { IDLE, CONNECTING, HANDSHAKE, OPEN, CLOSING, CLOSED };

    void on_connected() {
        // Commands are small and answered at once: no Nagle delay on them.
        _socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        _state = State::HANDSHAKE;
        _socket.write(_request);
        _socket.flush();
    }

    void on_ready_read() {
        if (_state == State::HANDSHAKE) {
            read_upgrade_reply();
            return;
        }
        if (_state != State::OPEN && _state != State::CLOSING) return;
        const QByteArray data = _socket.readAll();
        consume(data.constData(), data.size());
        deliver();
    }

    void read_upgrade_reply() {
        _head += _socket.readAll();
        const websocket::UpgradeReply reply = websocket::read_upgrade_reply(_head, _key);
        if (reply.state == websocket::UpgradeReply::State::INCOMPLETE) return;
        if (reply.state == websocket::UpgradeReply::State::REFUSED) {
            fail_open(reply.failure);
            return;
        }
        _state = State::OPEN;
        consume(_head.constData() + reply.head_size, _head.size() - reply.head_size);
        _head = QByteArray();
        stop_opening();
    }

    void on_disconnected() {
        if (_state == State::CONNECTING || _state == State::HANDSHAKE) {
            fail_open("the server closed the connection during the upgrade");
            return;
        }
        if (_state == State::CLOSED || _state == State::IDLE) return;
        _state = State::CLOSED;
        if (_closing_now)
            QMetaObject::invokeMethod(&_socket, [this] { report_closed(); }, Qt::QueuedConnection);
        else
            report_closed();
    }

    void on_error() {
        if (_state == State::CONNECTING || _state == State::HANDSHAKE) {
            fail_open(_socket.errorString().toStdString());
            return;
        }
        // Usually `disconnected` follows; an error that leaves the socket
        // unconnected without it must still end the channel.
        if (_socket.state() == QAbstractSocket::UnconnectedState) on_disconnected();
    }

    void consume(const char* data, qsizetype size) {
        if (_protocol_failure) return;
        _protocol_failure = _reader.feed(data, static_cast<std::size_t>(size));
    }

    /// Hands on what the reader completed, in order; then a violation, if any, ends the channel.
    void deliver() {
        const std::weak_ptr<int> alive = _alive;
        while (std::optional<websocket::Received> received = _reader.take()) {
            handle(std::move(*received));
            if (alive.expired() || _state == State::CLOSED) return;
        }
        if (_protocol_failure && _state != State::CLOSED) fail(*_protocol_failure, _reader.failure_code());
    }

    void handle(websocket::Received received) {
        switch (received.opcode) {
            case Opcode::TEXT:
                deliver_text(std::move(received.payload));
                return;
            case Opcode::PING:
                if (_state == State::OPEN)
                    send_frame(Opcode::PONG,
                               std::string_view(received.payload.constData(),
                                                static_cast<std::size_t>(received.payload.size())));
                return;
            case Opcode::CLOSE:
                if (_state == State::OPEN) {
                    // Echo the status code (RFC 6455 5.5.1), then let the server end the TCP connection.
                    const std::string code = received.payload.size() >= 2
                                                 ? std::string(received.payload.constData(), 2)
                                                 : std::string();
                    send_frame(Opcode::CLOSE, code);
                    _state = State::CLOSING;
                }
                _socket.disconnectFromHost();
                return;
            case Opcode::BINARY:  // the protocol speaks text only
            case Opcode::PONG:
            case Opcode::CONTINUATION:
                return;
        }
    }

    void deliver_text(QByteArray payload) {
        if (!on_message) return;
        // The connection parses UTF-16 in place: one decode of the whole message,
        // whose UTF-8 bytes go before the parse to keep the peak low.
        const qsizetype size = payload.size();
        const QString text = QString::fromUtf8(payload);
        payload = QByteArray();
        on_message(std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()),
                                       static_cast<std::size_t>(text.size())));
        if (size >= LARGE_MESSAGE_BYTES) release_freed_memory_later();
    }

    /// After a reply of megabytes (a full-page screenshot), glibc keeps the
    /// freed buffers: it raises its mmap threshold to their size and then trims
    /// the heap only past twice that. Once the caller is done with the reply
    /// (the next time the event loop runs), the memory goes back to the system.
    void release_freed_memory_later() {
#if defined(__GLIBC__)
        if (_release_scheduled) return;
        _release_scheduled = true;
        QMetaObject::invokeMethod(
            &_socket,
            [this] {
                _release_scheduled = false;
                ::malloc_trim(0);
            },
            Qt::QueuedConnection);
#endif
    }

    void send_frame(Opcode opcode, std::string_view payload) {
        std::array<unsigned char, 4> mask{};
        const quint32 random = QRandomGenerator::global()->generate();
        std::memcpy(mask.data(), &random, mask.size());
        QByteArray frame;
        websocket::append_client_frame(frame, opcode, payload, mask);
        _socket.write(frame);
        _socket.flush();
    }

    /// Ends the channel on a violation of the protocol by the server.
    void fail(const std::string& why, std::uint16_t code) {
        qWarning("cdp: the browser's WebSocket broke the protocol: %s", why.c_str());
        _close_reason = "WebSocket protocol error: " + why;
        if (_state == State::OPEN) send_frame(Opcode::CLOSE, websocket::close_payload(code));
        _state = State::CLOSED;
        _socket.abort();
        report_closed();
    }

    void fail_open(const std::string& why) {
        if (_open_failure.empty()) _open_failure = why;
        _state = State::CLOSED;
        stop_opening();
    }

    void stop_opening() {
        if (_opening != nullptr) _opening->quit();
    }

    void report_closed() {
        if (_closed_reported) return;
        _closed_reported = true;
        if (on_closed) on_closed(_close_reason);
    }

    QTcpSocket _socket;
    State _state = State::IDLE;
    QByteArray _key;
    QByteArray _request;
    QByteArray _head;  // the upgrade's answer until its head is complete
    QEventLoop* _opening = nullptr;
    std::string _open_failure;
    websocket::FrameReader _reader;
    std::optional<std::string> _protocol_failure;
    std::string _close_reason = CLOSED_REASON;
    bool _closed_reported = false;
    bool _release_scheduled = false;
    bool _closing_now = false;  // inside `close`, which reports later
    std::shared_ptr<int> _alive = std::make_shared<int>(0);  // expires with this object
};

}  // namespace

std::unique_ptr<Transport> open_websocket_transport(const std::string& ws_url, int timeout_ms) {
    if (QCoreApplication::instance() == nullptr)
        throw Error("the driver needs a QCoreApplication on its thread's process");
    auto transport = std::make_unique<WebSocketTransport>();
    transport->open(ws_url, timeout_ms);
    return transport;
}

}  // namespace cdp
