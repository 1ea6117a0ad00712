#include "cdp/errors.h"
#include "cdp/transport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <memory>

namespace cdp {

namespace {

/// The browser's WebSocket. Large replies (screenshots) arrive as one text frame.
class WebSocketTransport final : public Transport {
public:
    WebSocketTransport()
    {
        _socket.setMaxAllowedIncomingMessageSize(512ull * 1024 * 1024);
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            // No UTF-8 copy of a message that may run to megabytes.
            if (on_message)
                on_message(std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()),
                                               static_cast<std::size_t>(text.size())));
        });
        QObject::connect(&_socket, &QWebSocket::disconnected, [this] { report_closed(); });
    }

    ~WebSocketTransport() override
    {
        _socket.disconnect();
        _socket.abort();
    }

    void open(const std::string& ws_url, int timeout_ms)
    {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        bool connected = false;
        QString failure;
        const auto on_connected =
            QObject::connect(&_socket, &QWebSocket::connected, &loop, [&] { connected = true; loop.quit(); });
        const auto on_error = QObject::connect(&_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &loop, [&] {
            failure = _socket.errorString();
            loop.quit();
        });
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout_ms);
        _socket.open(QUrl(QString::fromStdString(ws_url)));
        loop.exec();
        QObject::disconnect(on_connected);
        QObject::disconnect(on_error);
        if (connected)
            return;
        _socket.abort();
        if (!failure.isEmpty())
            throw Error("WebSocket " + ws_url + ": " + failure.toStdString());
        throw TimeoutError("WebSocket " + ws_url + ": Timeout " + std::to_string(timeout_ms) + "ms exceeded");
    }

    void send(const std::string& message) override
    {
        _socket.sendTextMessage(QString::fromStdString(message));
        _socket.flush();
    }

    void close() override { _socket.close(); }

    bool is_open() const override { return _socket.state() == QAbstractSocket::ConnectedState; }

private:
    void report_closed()
    {
        if (_closed_reported)
            return;
        _closed_reported = true;
        if (on_closed)
            on_closed("Browser has been closed");
    }

    QWebSocket _socket;
    bool _closed_reported = false;
};

}  // namespace

std::unique_ptr<Transport> open_websocket_transport(const std::string& ws_url, int timeout_ms)
{
    if (QCoreApplication::instance() == nullptr)
        throw Error("the driver needs a QCoreApplication on its thread's process");
    auto transport = std::make_unique<WebSocketTransport>();
    transport->open(ws_url, timeout_ms);
    return transport;
}

}  // namespace cdp
