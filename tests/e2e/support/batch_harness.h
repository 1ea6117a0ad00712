#pragma once
// The whole program under test: a throw-away runtime root with its configuration and
// photographs, `morvane --batch` run on it, and readers for what it left behind (job
// database, folders, every file of the root). Link `morvane_e2e_support`.

#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "database/database.h"

namespace morvane::e2e {

/// What one finished run of the program printed and how it ended.
struct BatchOutcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

/// A running `morvane --batch`: its output so far, and ways to wait on it and end it.
class BatchProcess {
  public:
    explicit BatchProcess(const QStringList& arguments);
    ~BatchProcess();
    BatchProcess(const BatchProcess&) = delete;
    BatchProcess& operator=(const BatchProcess&) = delete;

    /// Reads output until standard output holds `text` or the program ends; whether it does.
    bool wait_for_output(const std::string& text, int timeout_seconds = 180);
    /// Sends the signal to the program.
    void signal(int signal_number) const;
    /// Waits for the end (killing the program after the time-out) and returns the outcome.
    BatchOutcome finish(int timeout_seconds = 300);
    qint64 pid() const;

  private:
    void _read();

    std::unique_ptr<QProcess> _process;
    std::string _out;
    std::string _err;
};

/// A runtime root in a temporary folder; photographs go to input/.
class RuntimeRoot {
  public:
    RuntimeRoot();

    std::filesystem::path path() const;
    std::filesystem::path input() const { return path() / "input"; }
    std::filesystem::path output() const { return path() / "output"; }
    std::filesystem::path completed() const { return path() / "completed"; }
    std::filesystem::path database_file() const { return path() / "data" / "morvane.db"; }
    /// The Chromium profile the program uses with the configuration written here.
    std::filesystem::path profile_dir() const { return path() / "browser_profile" / "chromium"; }

    /// Writes config.json for the machine's Chromium at `chat_url`, with short time-outs
    /// and poll intervals; `overrides` replace or add keys.
    void configure(const std::string& chat_url,
                   const nlohmann::json& overrides = nlohmann::json::object()) const;
    /// A distinct photograph (its colour from `hue`) under `name` in `folder` (input/ by default).
    std::filesystem::path add_photo(const std::string& name, int hue) const;
    std::filesystem::path add_photo_to(const std::filesystem::path& folder, const std::string& name,
                                       int hue) const;

    QStringList batch_arguments(const QStringList& extra = {}) const;
    /// Runs `morvane --batch` on this root to its end.
    BatchOutcome run_batch(const QStringList& extra = {}) const;
    /// Starts `morvane --batch` on this root.
    std::unique_ptr<BatchProcess> start_batch(const QStringList& extra = {}) const;

    std::vector<JobRecord> jobs() const;
    /// The event types of one job, in the order they were written.
    std::vector<std::string> event_types(std::int64_t job_id) const;

    /// Process ids of the browser with a profile inside this root whose command line holds
    /// `kind` (empty: every process; "--type=renderer": the renderers).
    std::vector<int> browser_processes(const std::string& kind = {}) const;
    /// The browser's own process (the one that is no helper of another), or 0.
    int browser_main_process() const;
    /// Whether a browser process with a profile inside this root exists.
    bool browser_running() const;
    /// Waits a little for the browser's helpers, which may outlive the program by a moment.
    bool browser_gone() const;
    /// SIGKILLs every browser process of this root, helpers started meanwhile too, and
    /// waits until each has ended (gone, or only a zombie left for its parent to collect).
    bool kill_browser() const;

    /// Files under the root whose bytes contain `needle`, relative to the root.
    std::vector<std::string> files_containing(const std::string& needle) const;

  private:
    QTemporaryDir _dir;
};

/// Whether `condition` holds within the time-out, asked again every tenth of a second.
bool eventually(const std::function<bool()>& condition, int timeout_seconds = 60);

/// Names of the regular files in `folder`, recursively (none when it does not exist).
std::set<std::string> names_in(const std::filesystem::path& folder);

/// Names of the result files in an output folder: every file but the batch reports in its
/// `reports` folder.
std::set<std::string> result_names(const std::filesystem::path& output);

/// Lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);

/// The listening TCP sockets on `port` of this machine, as "address" strings ("127.0.0.1", "::1", ...).
std::vector<std::string> listening_addresses(int port);

/// The debugging port Chromium wrote into the profile, or 0 while there is none.
int devtools_port(const std::filesystem::path& profile_dir);

/// The `morvane` program of this build.
QString program();

}  // namespace morvane::e2e
