#pragma once
// A loopback HTTP server on its own thread that answers every request with one fixed
// status, standing in for a browser's debugging endpoint.

#include <atomic>
#include <thread>

class HttpStub {
public:
    explicit HttpStub(int status);
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    int port() const { return _port; }
    int requests() const { return _requests.load(); }

private:
    std::atomic<int> _port{0};
    std::atomic<int> _requests{0};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};
