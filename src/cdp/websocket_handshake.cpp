/*
 * Carries out the client's side of the WebSocket upgrade without doing any network work itself. A
 * URL becomes an `Endpoint`, which together with a fresh key yields the request text. The same key
 * must later be given to `read_upgrade_reply`, which recomputes the expected accept value from it.
 * That function keeps no state between calls: it looks at the whole buffer each time and answers
 * incomplete, refused or accepted.
 */
#include "cdp/websocket_handshake.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>
#include <QUrl>
#include <array>

#include "cdp/errors.h"

namespace cdp::websocket {

namespace {

// RFC 6455 1.3: the server proves it read the key by hashing it with this GUID.
constexpr char ACCEPT_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Far more than any server's 101 answer; a peer that is no WebSocket server stops here.
constexpr qsizetype MAX_HEAD_BYTES = 16 * 1024;

UpgradeReply refused(std::string why) {
    return {UpgradeReply::State::REFUSED, 0, std::move(why)};
}

// Matches one entry of a comma-separated list regardless of case, so "keep-alive, Upgrade"
// contains "upgrade". `token` itself must be given in lower case.
bool has_token(const QByteArray& value, const QByteArray& token) {
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().toLower() == token) return true;
    return false;
}

}  // namespace

Endpoint parse_endpoint(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        throw Error("WebSocket " + url + ": not a valid ws:// URL");
    const QString scheme = parsed.scheme().toLower();
    if (scheme == "wss")
        throw Error("WebSocket " + url +
                    ": wss:// is not supported; the browser's DevTools endpoint is plain ws:// on a "
                    "loopback address");
    if (scheme != "ws") throw Error("WebSocket " + url + ": not a ws:// URL");

    Endpoint endpoint;
    endpoint.host = parsed.host();
    const int port = parsed.port(80);
    // A URL without a port gets 80 above; an explicit port 0 is refused here.
    if (port <= 0 || port > 65535) throw Error("WebSocket " + url + ": invalid port");
    endpoint.port = static_cast<std::uint16_t>(port);
    endpoint.resource = parsed.path(QUrl::FullyEncoded).toUtf8();
    if (endpoint.resource.isEmpty()) endpoint.resource = "/";
    if (parsed.hasQuery()) endpoint.resource += "?" + parsed.query(QUrl::FullyEncoded).toUtf8();
    const QByteArray host = parsed.host(QUrl::FullyEncoded).toUtf8();
    // `QUrl::host` returns an IPv6 address without its brackets, which the header needs to tell
    // the address from the port: "::1" with port 9222 becomes "[::1]:9222".
    endpoint.host_header = host.contains(':') ? "[" + host + "]" : host;
    if (parsed.port() != -1) endpoint.host_header += ":" + QByteArray::number(port);
    return endpoint;
}

QByteArray make_key() {
    std::array<quint32, 4> random{};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    return QByteArray(reinterpret_cast<const char*>(random.data()), sizeof(random)).toBase64();
}

QByteArray accept_for(const QByteArray& key) {
    // The hash covers the base64 text of the key as it was sent, not the 16 bytes behind it, and
    // the raw digest is what gets encoded.
    return QCryptographicHash::hash(key + ACCEPT_GUID, QCryptographicHash::Sha1).toBase64();
}

QByteArray upgrade_request(const Endpoint& endpoint, const QByteArray& key) {
    return "GET " + endpoint.resource + " HTTP/1.1\r\n" + "Host: " + endpoint.host_header + "\r\n" +
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
           key + "\r\n" + "Sec-WebSocket-Version: 13\r\n\r\n";
}

UpgradeReply read_upgrade_reply(const QByteArray& received, const QByteArray& key) {
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0) {
        if (received.size() > MAX_HEAD_BYTES) return refused("the upgrade answer has no end of its head");
        // A default reply means INCOMPLETE: the caller should call again with the same bytes plus
        // what has arrived since.
        return {};
    }
    if (end > MAX_HEAD_BYTES) return refused("the upgrade answer's head is too long");
    // Splitting at the line feed leaves a carriage return on the lines, which the `trimmed` calls
    // remove.
    const QList<QByteArray> lines = received.left(end).split('\n');
    const QByteArray status = lines.front().trimmed();
    const QList<QByteArray> status_parts = status.split(' ');
    // Only the version prefix and the code count: "HTTP/1.1 101 Switching Protocols" passes
    // whatever its reason phrase says.
    if (status_parts.size() < 2 || !status_parts[0].startsWith("HTTP/1.") || status_parts[1] != "101")
        return refused("the server refused the upgrade: " + status.toStdString());

    QByteArray upgrade;
    QByteArray connection;
    QByteArray accept;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped rather than refused.
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value;
        else if (name == "connection")
            connection = value;
        else if (name == "sec-websocket-accept")
            accept = value;
        else if (name == "sec-websocket-extensions" && !value.isEmpty())
            return refused("the server chose an extension that was not offered: " + value.toStdString());
        else if (name == "sec-websocket-protocol" && !value.isEmpty())
            return refused("the server chose a subprotocol that was not offered: " + value.toStdString());
    }
    if (upgrade.toLower() != "websocket") return refused("the answer has no \"Upgrade: websocket\"");
    if (!has_token(connection, "upgrade")) return refused("the answer has no \"Connection: Upgrade\"");
    // Unlike the two header checks above, this comparison is case-sensitive, because case carries
    // meaning in base64.
    if (accept != accept_for(key))
        return refused("the Sec-WebSocket-Accept \"" + accept.toStdString() +
                       "\" does not match the key sent");
    // The 4 covers the blank line's "\r\n\r\n": with `end` at 125 the head takes 129 bytes, and
    // anything from offset 129 on already belongs to the first frames.
    return {UpgradeReply::State::ACCEPTED, end + 4, {}};
}

}  // namespace cdp::websocket
