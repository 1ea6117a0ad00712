#include "cdp/chromium_process.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "cdp/errors.h"
#include "cdp/internal.h"
#include "path_text/path_text.h"

namespace cdp {

namespace {

constexpr int PORT_FILE_POLL_MS = 25;
// Chromium's own output of its latest start, kept in the profile so that a browser that
// ends before it opens its debugging port can tell why.
constexpr const char* OUTPUT_FILE_NAME = "chromium_output.log";
constexpr qint64 OUTPUT_TAIL_BYTES = 600;

/// The port file's two lines: the port, then the browser's WebSocket path.
std::optional<std::string> read_port_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() < 2) return std::nullopt;
    bool ok = false;
    const int port = lines[0].trimmed().toInt(&ok);
    const QByteArray ws_path = lines[1].trimmed();
    if (!ok || port <= 0 || !ws_path.startsWith('/')) return std::nullopt;
    return "ws://127.0.0.1:" + std::to_string(port) + ws_path.toStdString();
}

/// The last whole lines of the output file, joined by " | "; empty when there are none.
std::string output_tail(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const qint64 start = std::max<qint64>(0, file.size() - OUTPUT_TAIL_BYTES);
    file.seek(start);
    QByteArray tail = file.readAll();
    // A cut line would only mislead.
    if (start > 0) tail = tail.mid(tail.indexOf('\n') + 1);
    std::string joined;
    for (const QByteArray& line : tail.split('\n')) {
        const QByteArray text = line.trimmed();
        if (text.isEmpty()) continue;
        joined += (joined.empty() ? "" : " | ") + text.toStdString();
    }
    return joined;
}

void pause_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

std::optional<std::filesystem::path> find_chromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty()) return path_text::from_qstring(found);
    }
    return std::nullopt;
}

ChromiumProcess::~ChromiumProcess() {
    stop(1000);
}

QStringList ChromiumProcess::arguments(const std::filesystem::path& profile_dir,
                                       const LaunchOptions& options) {
    QStringList args{
        "--user-data-dir=" + path_text::to_qstring(std::filesystem::absolute(profile_dir)),
        "--remote-debugging-port=0",
        "--no-first-run",
        "--no-default-browser-check",
        QString("--window-size=%1,%2").arg(options.viewport.width).arg(options.viewport.height),
        // A visible browser drops input that reaches a page before its first
        // frame is committed, which a busy machine delays past the load event:
        // a key or click sent right after a navigation was silently lost.
        // Headless browsers process such input already.
        "--allow-pre-commit-input",
    };
    if (options.headless)
        args << "--headless"
             << "--hide-scrollbars"
             << "--mute-audio";
    for (const std::string& arg : options.args) args << QString::fromStdString(arg);
    args << "about:blank";
    return args;
}

std::string ChromiumProcess::start(const std::filesystem::path& profile_dir, const LaunchOptions& options) {
    std::filesystem::path executable = options.executable;
    if (executable.empty()) {
        const auto found = find_chromium();
        if (!found) throw Error("launch: no Chromium executable found on PATH (chromium, chromium-browser)");
        executable = *found;
    }
    std::error_code ignored;
    std::filesystem::create_directories(profile_dir, ignored);
    // A port file left by an earlier run would point at a dead browser.
    const QDir profile(path_text::to_qstring(profile_dir));
    const QString port_file = profile.filePath("DevToolsActivePort");
    QFile::remove(port_file);
    const QString output_file = profile.filePath(OUTPUT_FILE_NAME);

    _process.setProgram(path_text::to_qstring(executable));
    _process.setArguments(arguments(profile_dir, options));
    if (options.forward_output) {
        _process.setProcessChannelMode(QProcess::ForwardedChannels);
    } else {
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.setStandardErrorFile(output_file);
    }
    ProcessTree::prepare(_process);
    _process.start();
    if (!_process.waitForStarted(options.timeout_ms))
        throw Error("launch: could not start " + path_text::to_utf8(executable) + ": " +
                    _process.errorString().toStdString());
    _pid = _process.processId();
    _tree.adopt(_process);

    const Clock::time_point deadline = deadline_after(options.timeout_ms);
    for (;;) {
        if (const auto ws_url = read_port_file(port_file)) return *ws_url;
        if (_process.state() == QProcess::NotRunning) {
            stop(1000);
            const std::string output = options.forward_output ? std::string() : output_tail(output_file);
            throw Error("launch: " + path_text::to_utf8(executable) + " exited with code " +
                        std::to_string(_process.exitCode()) + " before opening its debugging port" +
                        (output.empty() ? "" : "; its last output: " + output));
        }
        if (Clock::now() >= deadline) {
            stop(1000);
            throw TimeoutError("launch: Timeout " + std::to_string(options.timeout_ms) +
                               "ms exceeded waiting for the browser's debugging port");
        }
        pause_ms(PORT_FILE_POLL_MS);
    }
}

void ChromiumProcess::stop(int grace_ms) {
    if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(grace_ms)) {
        _process.terminate();
        _tree.terminate();
        if (!_process.waitForFinished(grace_ms)) {
            _process.kill();
            _tree.kill();
            _process.waitForFinished(grace_ms);
        }
    }
    _tree.end(grace_ms);
}

std::optional<std::int64_t> ChromiumProcess::process_id() const {
    if (!is_running()) return std::nullopt;
    return _pid;
}

bool ChromiumProcess::is_running() const {
    return _process.state() != QProcess::NotRunning;
}

std::optional<int> ChromiumProcess::exit_code() const {
    if (is_running() || !_pid) return std::nullopt;
    return _process.exitCode();
}

}  // namespace cdp
