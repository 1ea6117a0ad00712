/*
 * Starts an external browser through QProcess and ends it together with the processes it started.
 * start() prepares the process tree before the launch, and the constructor adopts the running
 * process into it, so that terminate() and kill() reach both.
 */
#include "browser_manager/browser_process.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace morvane {

// Never negative: QProcess reads -1 as "forever".
int to_milliseconds(double seconds) {
    // Written as a negation so that not-a-number, which fails every comparison, also gives 0.
    if (!(seconds > 0)) return 0;
    // Rounding up keeps 0.0004 s at 1 ms and not 0. The cap stays below the largest int,
    // 2147483647.
    return static_cast<int>(std::min(std::ceil(seconds * 1000.0), 2.0e9));
}

std::unique_ptr<BrowserProcess> BrowserProcess::start(const std::vector<std::string>& command) {
    if (command.empty()) throw std::runtime_error("empty command line");
    auto process = std::make_unique<QProcess>();
    QStringList arguments;
    for (auto it = command.begin() + 1; it != command.end(); ++it) arguments << QString::fromStdString(*it);
    process->setProgram(QString::fromStdString(command.front()));
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    cdp::ProcessTree::prepare(*process);
    process->start(QIODevice::NotOpen);
    if (!process->waitForStarted()) throw std::runtime_error(process->errorString().toStdString());
    return std::unique_ptr<BrowserProcess>(new BrowserProcess(std::move(process)));
}

BrowserProcess::BrowserProcess(std::unique_ptr<QProcess> process)
    : _process(std::move(process)), _pid(static_cast<std::int64_t>(_process->processId())) {
    // Needs a running process, so start() constructs the object only after waitForStarted().
    _tree.adopt(*_process);
}

BrowserProcess::~BrowserProcess() {
    if (!has_exited()) {
        _process->kill();
        _tree.kill();
        _process->waitForFinished(5000);
    }
    // Repeated even when the process ended by itself, since its children may still be running.
    _tree.kill();
    _tree.wait_until_ended(5000);
}

bool BrowserProcess::has_exited() {
    if (_process->state() == QProcess::NotRunning) return true;
    // A zero wait lets Qt notice an exit without blocking.
    return _process->waitForFinished(0);
}

int BrowserProcess::exit_code() const {
#ifndef _WIN32
    if (_process->exitStatus() == QProcess::CrashExit) return -_process->exitCode();
#endif
    return _process->exitCode();
}

void BrowserProcess::terminate() {
    _process->terminate();
    _tree.terminate();
}

void BrowserProcess::kill() {
    _process->kill();
    _tree.kill();
}

bool BrowserProcess::wait_for_exit(double seconds) {
    if (has_exited()) return true;
    _process->waitForFinished(to_milliseconds(seconds));
    return _process->state() == QProcess::NotRunning;
}

}  // namespace morvane
