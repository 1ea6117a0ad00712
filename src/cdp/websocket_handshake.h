#pragma once
// The client's opening handshake (RFC 6455 4.1): the HTTP upgrade request and
// the checks of the server's answer.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

namespace cdp::websocket {

/// Where a `ws://` URL points.
struct Endpoint {
    QString host;
    std::uint16_t port = 80;
    QByteArray resource;     // path and query, as sent in the request line
    QByteArray host_header;  // host[:port] as the Host header gives it
};

/// Reads `url`; throws `Error` for anything but a `ws://` URL with a host.
Endpoint parse_endpoint(const std::string& url);

/// A fresh Sec-WebSocket-Key: 16 random bytes, base64.
QByteArray make_key();

/// The Sec-WebSocket-Accept a server must answer to `key`.
QByteArray accept_for(const QByteArray& key);

/// The upgrade request for `endpoint` offering `key`. It carries no Origin,
/// which the DevTools server would check against its allowed origins.
QByteArray upgrade_request(const Endpoint& endpoint, const QByteArray& key);

/// The server's answer to the upgrade, once its head is complete.
struct UpgradeReply {
    enum class State { INCOMPLETE, ACCEPTED, REFUSED };
    State state = State::INCOMPLETE;
    qsizetype head_size = 0;  // bytes of the head; frames may follow in the same read
    std::string failure;      // why the answer was refused
};

/// Reads the head of the server's answer from `received` (everything read so
/// far) and checks it against `key`.
UpgradeReply read_upgrade_reply(const QByteArray& received, const QByteArray& key);

}  // namespace cdp::websocket
