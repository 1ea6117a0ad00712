#pragma once
// A loopback HTTP server for download fixtures that the plain fixture server
// cannot play: a body sent in two halves with a pause between them, or cut off
// after the first half. Each connection is served on a thread of its own.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace collector_test {

struct TrickleResponse {
    std::string body;
    std::string content_type = "image/png";
    std::string attachment_name;  ///< non-empty: sent as an attachment with this name
    int pause_ms = 0;             ///< pause after the first half of the body
    bool cut = false;             ///< close the connection after the first half
    int status = 200;             ///< 200 or 404
};

/// A download of `body` as an attachment named `name`.
TrickleResponse attachment(std::string body, std::string name, int pause_ms = 0, bool cut = false);

class TrickleServer {
  public:
    TrickleServer();
    ~TrickleServer();
    TrickleServer(const TrickleServer&) = delete;
    TrickleServer& operator=(const TrickleServer&) = delete;

    void add(const std::string& path, TrickleResponse response);
    void add_html(const std::string& path, const std::string& html);
    std::string url(const std::string& path) const;

  private:
    void listen_loop();
    void serve(long long descriptor);
    TrickleResponse find(const std::string& path);

    std::atomic<bool> _stopping{false};
    std::atomic<int> _port{0};
    std::mutex _mutex;
    std::map<std::string, TrickleResponse> _routes;
    std::vector<std::jthread> _connections;
    std::jthread _listener;
};

}  // namespace collector_test
