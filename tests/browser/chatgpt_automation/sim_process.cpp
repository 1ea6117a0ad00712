/*
 * Starts the simulator as a child process and takes its address from the first line it prints.
 * Test addresses are then built from that base. Destruction asks the process to end and kills it
 * if it does not comply in time.
 */
#include "browser/chatgpt_automation/sim_process.h"

#include <stdexcept>

namespace morvane::testing {

namespace {

constexpr int START_TIMEOUT_MS = 15000;
constexpr int STOP_TIMEOUT_MS = 5000;

}  // namespace

SimProcess::SimProcess(const QStringList& arguments)
{
    const QString program = QStringLiteral(MORVANE_BINARY_DIR "/bin/morvane-chat-sim");
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    // Discarded, so messages on standard error can never be read as the address line.
    _process.setStandardErrorFile(QProcess::nullDevice());
    _process.start(program, QStringList{"--port", "0"} + arguments);
    if (!_process.waitForStarted(START_TIMEOUT_MS))
        throw std::runtime_error("chat simulator did not start: " + program.toStdString());
    // The limit applies to each wait, so a line arriving in pieces may take longer in total.
    while (!_process.canReadLine()) {
        if (!_process.waitForReadyRead(START_TIMEOUT_MS))
            throw std::runtime_error("chat simulator printed no address");
    }
    _base = QString::fromUtf8(_process.readLine()).trimmed().toStdString();
    // Callers supply paths with a leading "/", which would otherwise be doubled.
    while (!_base.empty() && _base.back() == '/')
        _base.pop_back();
}

SimProcess::~SimProcess()
{
    _process.terminate();
    if (!_process.waitForFinished(STOP_TIMEOUT_MS)) {
        _process.kill();
        _process.waitForFinished(STOP_TIMEOUT_MS);
    }
}

std::string SimProcess::start_url(const std::string& scenario) const
{
    return _base + "/?scenario=" + scenario;
}

std::string SimProcess::url(const std::string& path) const
{
    return _base + path;
}

}  // namespace morvane::testing
