/*
 * Runs the chat simulator as a child process and talks to it over HTTP on the loopback address.
 * The constructor blocks until the child prints its address, from which the base URL and port used
 * by the other methods are taken; the destructor stops the child. State queries and resets are
 * blocking calls built on request(), which opens a new socket each time, so no connection is
 * shared between calls.
 */
#include "browser/sim/sim_process.h"

#include <QTcpSocket>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace morvane::test {

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kRequestTimeoutMs = 15000;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

std::filesystem::path SimProcess::executable() {
    return std::filesystem::path(MORVANE_SIM_BINARY_DIR) / "bin" / "morvane-chat-sim";
}

SimProcess::SimProcess() : SimProcess(Options{}) {}

SimProcess::SimProcess(const Options& options) : _process(std::make_unique<QProcess>()) {
    // Port 0 lets the system pick a free port, so several simulators can run side by side; the
    // real port is read from the child's output below.
    QStringList args{"--port",           "0",
                     "--scenario",       QString::fromStdString(options.scenario),
                     "--upload-ms",      QString::number(options.upload_ms),
                     "--slow-upload-ms", QString::number(options.slow_upload_ms),
                     "--generation-ms",  QString::number(options.generation_ms),
                     "--image-steps",    QString::number(options.image_steps)};
    for (const std::string& extra : options.extra_args) args << QString::fromStdString(extra);
    // Only stderr is passed through to the test's output. Stdout stays readable here and must
    // carry the address as its first line.
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process->start(QString::fromStdString(executable().string()), args);
    if (!_process->waitForStarted(kStartTimeoutMs)) {
        throw std::runtime_error("simulator did not start: " + _process->errorString().toStdString());
    }
    while (!_process->canReadLine()) {
        if (!_process->waitForReadyRead(kStartTimeoutMs)) {
            throw std::runtime_error("simulator printed no address");
        }
    }
    _base_url = _process->readLine().trimmed().toStdString();
    const auto colon = _base_url.rfind(':');
    _port = std::stoi(_base_url.substr(colon + 1));
}

SimProcess::~SimProcess() {
    if (_process->state() == QProcess::NotRunning) return;
    _process->terminate();
    // Asks politely first and kills only after five seconds. The second wait lets the child end
    // before QProcess is destroyed.
    if (!_process->waitForFinished(5000)) {
        _process->kill();
        _process->waitForFinished(5000);
    }
}

std::string SimProcess::url(const std::string& path) const {
    // The base ends in a slash, so one leading slash is dropped: "/c/ab" becomes the base followed
    // by "c/ab".
    return _base_url + (path.rfind('/', 0) == 0 ? path.substr(1) : path);
}

nlohmann::json SimProcess::state() const {
    const HttpReply reply = request("GET", "/__sim/state");
    if (reply.status != 200)
        throw std::runtime_error("state endpoint answered " + std::to_string(reply.status));
    return reply.json();
}

// Does not throw when time runs out: it returns the last state read, ready or not, so the caller
// must check the result. The state is fetched at least once, even with a timeout of 0.
nlohmann::json SimProcess::state_when(const std::function<bool(const nlohmann::json&)>& ready,
                                      int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    nlohmann::json current = state();
    while (!ready(current) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        current = state();
    }
    return current;
}

void SimProcess::reset() const {
    if (request("POST", "/__sim/reset").status != 200) throw std::runtime_error("reset failed");
}

HttpReply SimProcess::request(const std::string& method, const std::string& path, const std::string& body,
                              const std::map<std::string, std::string>& headers) const {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(_port));
    if (!socket.waitForConnected(kRequestTimeoutMs))
        throw std::runtime_error("cannot connect to the simulator");
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(_port) +
                       "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    socket.write(head.data(), qint64(head.size()));
    socket.write(body.data(), qint64(body.size()));

    // Read the head, then exactly Content-Length bytes (the server may keep the connection).
    QByteArray data;
    qsizetype head_end = -1;
    std::size_t content_length = 0;
    HttpReply reply;
    while (true) {
        // Runs until the blank line is found, then never again, so the head is parsed once even if
        // the body comes in many pieces.
        if (head_end < 0 && (head_end = data.indexOf("\r\n\r\n")) >= 0) {
            const QList<QByteArray> lines = data.left(head_end).split('\n');
            // "HTTP/1.1 200 OK" split at spaces gives 200 at index 1. value() returns an empty
            // entry when a part is absent, which leaves the status 0.
            reply.status = lines.value(0).split(' ').value(1).toInt();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0) continue;
                reply.headers[lower(line.left(colon).trimmed().toStdString())] =
                    line.mid(colon + 1).trimmed().toStdString();
            }
            const auto length = reply.headers.find("content-length");
            content_length = length == reply.headers.end() ? 0 : std::stoul(length->second);
        }
        // The 4 is the length of the blank-line terminator: a head of 100 bytes with a content
        // length of 20 is complete at 124 bytes.
        if (head_end >= 0 && std::size_t(data.size() - head_end - 4) >= content_length) break;
        // False means a timeout or a closed connection. Bytes still buffered are taken and the
        // loop checks again; only when none are left is the answer given up as incomplete.
        if (!socket.waitForReadyRead(kRequestTimeoutMs)) {
            const QByteArray rest = socket.readAll();
            if (rest.isEmpty()) throw std::runtime_error("simulator answer incomplete for " + path);
            data += rest;
            continue;
        }
        data += socket.readAll();
    }
    reply.body = data.mid(head_end + 4, qsizetype(content_length)).toStdString();
    return reply;
}

}  // namespace morvane::test
