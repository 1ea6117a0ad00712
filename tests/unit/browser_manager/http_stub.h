#pragma once
// A loopback HTTP server on its own thread that answers every request with one fixed
// reply: a stand-in for a browser's debugging endpoint or for the chat page.

#include <atomic>
#include <string>
#include <thread>

class HttpStub {
public:
    explicit HttpStub(int status, std::string body = "{}", std::string content_type = "application/json");
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    int port() const { return _port; }
    /// "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "/") const;
    int requests() const { return _requests.load(); }

private:
    void serve(int status, const std::string& body, const std::string& content_type);

    std::atomic<int> _port{0};
    std::atomic<int> _requests{0};
    std::atomic<bool> _ready{false};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};
