#pragma once
// Runs the chat-service simulator for a test on a free loopback port and stops it afterwards.

#include <QProcess>
#include <QStringList>

#include <string>

namespace morvane::testing {

class SimProcess {
public:
    /// Starts build/bin/morvane-chat-sim with `arguments` (besides the port) and waits
    /// for the address it prints. Throws std::runtime_error when it does not come up.
    explicit SimProcess(const QStringList& arguments = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    /// The start address of a scenario: "http://127.0.0.1:PORT/?scenario=NAME".
    std::string start_url(const std::string& scenario) const;
    /// "http://127.0.0.1:PORT" + `path`.
    std::string url(const std::string& path) const;

private:
    QProcess _process;
    std::string _base;  // without the trailing "/"
};

}  // namespace morvane::testing
