#include "http_stub.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <stdexcept>

HttpStub::HttpStub(int status) {
    std::atomic<bool> ready{false};
    _thread = std::thread([this, status, &ready] {
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, 0)) _port = server.serverPort();
        ready = true;
        while (!_stop && _port != 0) {
            if (!server.waitForNewConnection(20)) continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            QByteArray request;
            while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(1000)) request += socket->readAll();
            ++_requests;
            socket->write("HTTP/1.1 " + QByteArray::number(status) +
                          " Stub\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
            socket->waitForBytesWritten(1000);
            socket->disconnectFromHost();
        }
    });
    while (!ready) std::this_thread::yield();
    if (_port == 0) {
        _thread.join();
        throw std::runtime_error("HttpStub could not listen");
    }
}

HttpStub::~HttpStub() {
    _stop = true;
    _thread.join();
}
