#pragma once
// Starts the chat-service simulator for a test and stops it again. Other test
// folders may use it: link `morvane_sim_process` and include "browser/sim/sim_process.h".

#include <QProcess>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace morvane::test {

/// One HTTP answer of the simulator.
struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

/// A running `morvane-chat-sim` on a free loopback port. The constructor returns
/// once the simulator has printed its address; the destructor terminates it (and
/// kills it when it does not end). Needs a QCoreApplication.
class SimProcess {
  public:
    /// Short timings by default, so that tests run fast; the page behaves the same.
    struct Options {
        std::string scenario = "normal";
        int upload_ms = 300;
        int slow_upload_ms = 3000;
        int generation_ms = 1500;
        int image_steps = 3;
        std::vector<std::string> extra_args;
    };

    explicit SimProcess(const Options& options);
    SimProcess();
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    /// "http://127.0.0.1:PORT/".
    const std::string& base_url() const { return _base_url; }
    /// The base address followed by `path` ("c/x", "?scenario=english"); a leading "/" is dropped.
    std::string url(const std::string& path = {}) const;
    /// The port the simulator listens on.
    int port() const { return _port; }

    /// GET /__sim/state, parsed.
    nlohmann::json state() const;
    /// The state once `ready` holds for it, or the last one read when `timeout_ms` has
    /// passed: what the page sends reaches the simulator a moment after the page shows it.
    nlohmann::json state_when(const std::function<bool(const nlohmann::json&)>& ready,
                              int timeout_ms = 10000) const;
    /// Clears what the simulator has recorded.
    void reset() const;

    /// A plain HTTP request to the simulator (`path` starts with "/").
    HttpReply request(const std::string& method, const std::string& path, const std::string& body = {},
                      const std::map<std::string, std::string>& headers = {}) const;

    /// The simulator binary of this build.
    static std::filesystem::path executable();

  private:
    std::unique_ptr<QProcess> _process;
    std::string _base_url;
    int _port = 0;
};

}  // namespace morvane::test
