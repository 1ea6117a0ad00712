/*
 * Answers HTTP GETs of test fixtures from a path-to-response map. A Worker object, moved to the
 * server's thread, accepts connections, cuts the incoming bytes into request heads and asks
 * HttpServer::find for the response. The test thread fills the map with add and reads the log with
 * requests, so one mutex guards both the map and the log. The constructor returns after the port
 * is known, which lets url and port be used at once.
 */
#include "support/http_server.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

namespace test_support {

/// The listening socket and its connections, all in the server thread.
class HttpServer::Worker : public QObject {
public:
    explicit Worker(HttpServer& owner) : _owner(owner)
    {
        QObject::connect(_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server->nextPendingConnection())
                serve(socket);
        });
    }

    int listen()
    {
        if (!_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return _server->serverPort();
    }

private:
    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A read may end in the middle of a request, so bytes collect per socket until a blank
        // line ends the head. With "GET /a ...\r\n\r\nGET /b" buffered, /a is answered and "GET
        // /b" waits for the next read.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray& buffer = _buffers[socket];
            buffer += socket->readAll();
            // Requests of the fixtures have no body; keep-alive connections may
            // carry several in a row.
            for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
                const QByteArray head = buffer.left(end);
                buffer.remove(0, end + 4);
                answer(socket, head);
            }
        });
        // The pointer serves here just as a map key. Without the erase, a later socket allocated
        // at the same address would inherit leftover bytes.
        QObject::connect(socket, &QObject::destroyed, this, [this, socket] { _buffers.erase(socket); });
    }

    void answer(QTcpSocket* socket, const QByteArray& head)
    {
        const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
        // For "GET /page.html?x=1 HTTP/1.1" the second word is taken and cut at '?', giving
        // "/page.html"; a line without a second word is treated as "/".
        std::string path = request_line.size() > 1 ? request_line[1].toStdString() : "/";
        if (const auto query = path.find('?'); query != std::string::npos)
            path.erase(query);
        const HttpResponse response = _owner.find(path);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
        out += "Content-Type: " + QByteArray::fromStdString(response.content_type) + "\r\n";
        // The length is in bytes; on a connection that stays open it is how the client finds the
        // end of the body.
        out += "Content-Length: " + QByteArray::number(static_cast<qsizetype>(response.body.size())) + "\r\n";
        out += "Cache-Control: no-store\r\n";
        for (const auto& [name, value] : response.headers)
            out += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
        out += "\r\n";
        out += QByteArray::fromStdString(response.body);
        socket->write(out);
    }

    HttpServer& _owner;
    QTcpServer* _server = new QTcpServer(this);  // a child, so it moves with the worker
    std::map<QTcpSocket*, QByteArray> _buffers;
};

HttpServer::HttpServer()
{
    _thread.start();
    QSemaphore ready;
    _worker = new Worker(*this);  // deleted in its own thread by the destructor
    _worker->moveToThread(&_thread);
    // The worker already belongs to the other thread, so this call is queued and the socket starts
    // listening there. Capturing the local semaphore by reference works because acquire below
    // keeps it alive until release.
    QMetaObject::invokeMethod(_worker, [this, &ready] {
        _port = _worker->listen();
        ready.release();
    });
    ready.acquire();
    if (_port == 0)
        throw std::runtime_error("the test HTTP server could not listen on 127.0.0.1");
}

HttpServer::~HttpServer()
{
    // The delete must run before quit, while the thread's event loop can still execute it.
    // Blocking means that destroying the server from its own thread would deadlock.
    QMetaObject::invokeMethod(_worker, [this] { delete _worker; }, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
}

void HttpServer::add(const std::string& path, HttpResponse response)
{
    const std::lock_guard lock(_mutex);
    _routes[path] = std::move(response);
}

void HttpServer::add_html(const std::string& path, const std::string& html)
{
    add(path, HttpResponse{200, "text/html; charset=utf-8", html, {}});
}

std::string HttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(_port) + path;
}

std::vector<std::string> HttpServer::requests() const
{
    const std::lock_guard lock(_mutex);
    return _requests;
}

HttpResponse HttpServer::find(const std::string& path)
{
    const std::lock_guard lock(_mutex);
    // Logged before the lookup, so paths answered with 404 appear in requests() too.
    _requests.push_back(path);
    if (const auto it = _routes.find(path); it != _routes.end())
        return it->second;
    return HttpResponse{404, "text/plain", "not found", {}};
}

}  // namespace test_support
