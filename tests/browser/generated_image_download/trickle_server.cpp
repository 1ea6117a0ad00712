/*
 * Serves registered responses over loopback HTTP, with control over when the body arrives and
 * whether it arrives whole. One thread accepts connections and starts another for each, which
 * reads a request, looks up its path and sends the answer. The route table and the list of
 * connection threads share one mutex, while an atomic flag tells the waiting loops to end. Routes
 * should be added before the browser asks for them, since an unknown path gets a 404.
 */
#include "trickle_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <future>
#include <sstream>

namespace collector_test {
namespace {

// Hands every accepted socket descriptor to the server's own connection threads.
class DescriptorServer : public QTcpServer {
  public:
    explicit DescriptorServer(std::function<void(qintptr)> accept) : _accept(std::move(accept)) {}

  protected:
    // Replaces Qt's default of creating a socket here: the descriptor goes to the thread that will
    // build and use its own socket.
    void incomingConnection(qintptr descriptor) override { _accept(descriptor); }

  private:
    std::function<void(qintptr)> _accept;
};

// These threads run no event loop, so the waits do the actual writing. The 5 seconds apply to each
// wait, not to the whole body; false means a time-out or a lost connection.
bool send_all(QTcpSocket& socket, const std::string& bytes) {
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(5000)) return false;
    return true;
}

}  // namespace

TrickleResponse attachment(std::string body, std::string name, int pause_ms, bool cut) {
    TrickleResponse response;
    response.body = std::move(body);
    response.attachment_name = std::move(name);
    response.pause_ms = pause_ms;
    response.cut = cut;
    return response;
}

// Blocks until the listener thread has reported its port, so url() works as soon as construction
// ends. Listening on port 0 lets the system choose a free one, and a reported 0 stands for
// failure.
TrickleServer::TrickleServer() {
    std::promise<int> port;
    auto ready = port.get_future();
    _listener = std::jthread([this, &port] {
        DescriptorServer server([this](qintptr descriptor) {
            const std::lock_guard lock(_mutex);
            _connections.emplace_back([this, descriptor] { serve(descriptor); });
        });
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            port.set_value(0);
            return;
        }
        port.set_value(server.serverPort());
        while (!_stopping) server.waitForNewConnection(50);
    });
    _port = ready.get();
    if (_port == 0) throw std::runtime_error("the trickle server cannot listen");
}

// The listener is joined first so that no connection can be added afterwards. Joining under the
// lock could deadlock, because a connection thread takes it in find().
TrickleServer::~TrickleServer() {
    _stopping = true;
    _listener.join();
    std::vector<std::jthread> connections;
    {
        const std::lock_guard lock(_mutex);
        connections.swap(_connections);
    }
    connections.clear();  // joins, outside the lock the connections take
}

void TrickleServer::add(const std::string& path, TrickleResponse response) {
    const std::lock_guard lock(_mutex);
    _routes[path] = std::move(response);
}

void TrickleServer::add_html(const std::string& path, const std::string& html) {
    TrickleResponse page;
    page.body = "<!doctype html><html><head><meta charset=utf-8></head><body>" + html + "</body></html>";
    page.content_type = "text/html; charset=utf-8";
    add(path, std::move(page));
}

std::string TrickleServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_port) + path;
}

// Returns a copy, so a slow response is sent without holding the lock and a later add() can't
// change it midway.
TrickleResponse TrickleServer::find(const std::string& path) {
    const std::lock_guard lock(_mutex);
    const auto found = _routes.find(path);
    if (found == _routes.end()) {
        TrickleResponse missing;
        missing.body = "not found";
        missing.content_type = "text/plain";
        missing.status = 404;
        return missing;
    }
    return found->second;
}

void TrickleServer::serve(long long descriptor) {
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(static_cast<qintptr>(descriptor))) return;
    QByteArray request;
    // Waits in steps of 100 ms so that shutdown is noticed even when a client connects and sends
    // nothing.
    while (!request.contains("\r\n\r\n") && !_stopping) {
        if (!socket.waitForReadyRead(100)) {
            if (socket.state() != QAbstractSocket::ConnectedState) return;
            continue;
        }
        request += socket.readAll();
    }
    std::istringstream first_line(request.left(request.indexOf("\r\n")).toStdString());
    std::string method, path;
    first_line >> method >> path;
    // The query is ignored for the lookup: "/a?x=1" finds "/a". Without a question mark the whole
    // path is kept.
    path = path.substr(0, path.find('?'));
    const TrickleResponse response = find(path);

    std::string head =
        std::string("HTTP/1.1 ") + (response.status == 404 ? "404 Not Found" : "200 OK") + "\r\n";
    head += "Content-Type: " + response.content_type + "\r\n";
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!response.attachment_name.empty())
        head += "Content-Disposition: attachment; filename=\"" + response.attachment_name + "\"\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    // A body of 101 bytes is split into 50 and 51 when paused or cut; otherwise everything goes
    // out first and the later send has nothing left.
    const std::size_t half =
        response.pause_ms > 0 || response.cut ? response.body.size() / 2 : response.body.size();
    if (!send_all(socket, head + response.body.substr(0, half))) return;
    for (int waited = 0; waited < response.pause_ms && !_stopping; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (response.cut) {
        // Ends the connection short of the announced Content-Length, which lets the client
        // recognise an incomplete transfer.
        socket.abort();
        return;
    }
    send_all(socket, response.body.substr(half));
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(2000);
}

}  // namespace collector_test
