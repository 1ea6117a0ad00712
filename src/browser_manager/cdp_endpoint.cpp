/*
 * Polls a browser's debugging port by plain HTTP until it replies or time runs out.
 * wait_for_cdp_endpoint() repeats three steps: check that the process lives, make one request
 * through endpoint_answers(), sleep briefly. Each request opens a new socket and has its own
 * deadline, shared by connecting, sending and reading. A refused, slow or malformed reply just
 * leads to another round.
 */
#include "browser_manager/cdp_endpoint.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "browser_manager/browser_manager_error.h"
#include "browser_manager/browser_process.h"
#include "browser_manager/launch.h"

namespace morvane {
namespace {

constexpr auto POLL_SLEEP = std::chrono::milliseconds(50);
constexpr qsizetype MAX_STATUS_LINE = 4096;

// At least 1, since an expired deadline gives 0 and Qt's waits take a negative value as no limit.
int remaining_ms(const QDeadlineTimer& deadline) { return static_cast<int>(std::max<qint64>(1, deadline.remainingTime())); }

/// One blocking GET of /json/version; true only for an HTTP 200 reply.
bool endpoint_answers(int port, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QString::fromLatin1(CDP_HOST.data(), static_cast<qsizetype>(CDP_HOST.size()))),
                         static_cast<quint16>(port));
    if (!socket.waitForConnected(remaining_ms(deadline))) return false;
    const QByteArray request = "GET /json/version HTTP/1.1\r\nHost: " + QByteArray(CDP_HOST.data()) + ":" +
                               QByteArray::number(port) + "\r\nConnection: close\r\n\r\n";
    socket.write(request);
    if (!socket.waitForBytesWritten(remaining_ms(deadline))) return false;
    QByteArray head;
    while (!head.contains("\r\n")) {
        // Checked before each read, so a peer that sends no line end is dropped by time or by
        // size.
        if (deadline.hasExpired() || head.size() > MAX_STATUS_LINE) return false;
        if (!socket.waitForReadyRead(remaining_ms(deadline))) return false;
        head += socket.readAll();
    }
    // Status line: "HTTP/1.1 200 OK".
    const QList<QByteArray> parts = head.left(head.indexOf("\r\n")).split(' ');
    return parts.size() >= 2 && parts[0].startsWith("HTTP/") && parts[1] == "200";
}

}  // namespace

std::string format_seconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    std::string result(text);
    if (result.find('.') != std::string::npos) {
        // "30.000000" becomes "30." here and "30" below. Without a decimal point the zeros would
        // belong to the number itself, hence the check above.
        result.erase(result.find_last_not_of('0') + 1);
        if (result.back() == '.') result.pop_back();
    }
    return result;
}

void wait_for_cdp_endpoint(int port, double timeout_seconds, BrowserProcess* process) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
    // A timeout of 30 gives 1000 ms per request and one of 0.05 gives 100 ms. The overall deadline
    // is tested between rounds, so the last request and sleep may run past it.
    const auto per_request = std::chrono::milliseconds(
        static_cast<long long>(std::clamp(timeout_seconds, 0.1, 1.0) * 1000.0));
    while (Clock::now() < deadline) {
        // Tested before the request, so that a dead browser is reported with its exit code and not
        // as a timeout.
        if (process != nullptr && process->has_exited()) {
            throw BrowserManagerError("BROWSER_PROCESS_EXITED",
                                      "Browser process exited before CDP became ready (exit_code=" +
                                          std::to_string(process->exit_code()) + ")");
        }
        if (endpoint_answers(port, per_request)) return;
        std::this_thread::sleep_for(POLL_SLEEP);
    }
    throw BrowserManagerError("CDP_ENDPOINT_TIMEOUT", "CDP endpoint did not become ready within " +
                                                          format_seconds(timeout_seconds) + " seconds");
}

}  // namespace morvane
