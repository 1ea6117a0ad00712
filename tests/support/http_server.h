#pragma once
// A tiny HTTP server on the loopback address for test fixtures. It runs in a
// thread of its own, so a test that blocks without pumping events is still served.

#include <QThread>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

/// One fixture answer.
struct HttpResponse {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    /// Further headers, e.g. {"Content-Disposition", "attachment; filename=\"a.png\""}.
    std::vector<std::pair<std::string, std::string>> headers;
};

/// Serves fixed responses by path (the query string is ignored); 404 otherwise.
class HttpServer {
  public:
    /// Starts listening on 127.0.0.1 at a free port.
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Serves `response` at `path` ("/page.html"); replaces an earlier one.
    void add(const std::string& path, HttpResponse response);
    /// Serves `html` at `path`.
    void add_html(const std::string& path, const std::string& html);
    /// "http://127.0.0.1:PORT" + `path`.
    std::string url(const std::string& path) const;
    /// The port listened on.
    int port() const { return _port; }
    /// The paths requested so far, in order.
    std::vector<std::string> requests() const;

    /// The response for `path` (used by the server thread).
    HttpResponse find(const std::string& path);

  private:
    class Worker;
    mutable std::mutex _mutex;
    std::map<std::string, HttpResponse> _routes;
    std::vector<std::string> _requests;
    QThread _thread;
    Worker* _worker = nullptr;  // lives in _thread, deleted there
    int _port = 0;
};

}  // namespace test_support
