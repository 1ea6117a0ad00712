/*
 * Serves one fixed reply from a single thread, using Qt's blocking waits instead of an event loop.
 * The constructor starts the thread and spins until the port is known or listening has failed; the
 * loop then accepts, reads and answers until the destructor sets the stop flag and joins. Port,
 * counter and flags are atomic because both threads use them.
 */
#include "http_stub.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

struct Client {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray request;
};

}  // namespace

HttpStub::HttpStub(int status, std::string body, std::string content_type) {
    _thread = std::thread([this, status, body = std::move(body), content_type = std::move(content_type)] {
        serve(status, body, content_type);
    });
    while (!_ready) std::this_thread::yield();
    // Port 0 means that listening failed and the serving loop was never entered. The join is
    // needed before throwing, since destroying a joinable thread ends the program and the
    // destructor does not run here.
    if (_port == 0) {
        _thread.join();
        throw std::runtime_error("HttpStub could not listen");
    }
}

HttpStub::~HttpStub() {
    _stop = true;
    _thread.join();
}

std::string HttpStub::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_port) + path;
}

void HttpStub::serve(int status, const std::string& body, const std::string& content_type) {
    QTcpServer server;
    if (server.listen(QHostAddress::LocalHost, 0)) _port = server.serverPort();
    // Set after the port, so that the constructor never reads a port still to come.
    _ready = true;
    const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " Stub\r\nContent-Type: " +
                             QByteArray::fromStdString(content_type) + "\r\nContent-Length: " +
                             QByteArray::number(static_cast<qsizetype>(body.size())) +
                             "\r\nConnection: close\r\n\r\n" + QByteArray::fromStdString(body);
    // Browsers keep idle connections open, so every client is polled in turn.
    std::vector<Client> clients;
    while (!_stop && _port != 0) {
        if (server.waitForNewConnection(5)) {
            while (QTcpSocket* socket = server.nextPendingConnection()) clients.push_back({std::unique_ptr<QTcpSocket>(socket), {}});
        }
        for (auto& client : clients) {
            if (client.socket->state() != QAbstractSocket::ConnectedState) continue;
            if (client.socket->waitForReadyRead(1)) client.request += client.socket->readAll();
            // A request counts once its blank line has arrived, even in several pieces.
            if (!client.request.contains("\r\n\r\n")) continue;
            ++_requests;
            client.socket->write(reply);
            client.socket->waitForBytesWritten(1000);
            client.socket->disconnectFromHost();
            client.request.clear();
        }
        std::erase_if(clients, [](const Client& client) {
            return client.socket->state() == QAbstractSocket::UnconnectedState;
        });
    }
}
