/*
 * Runs the built program as a child process on a temporary runtime root and reads back what it
 * left in the database, the folders and /proc. A test writes the configuration and adds
 * photographs first, since the arguments only point the program at the root; start_batch then
 * gives a process to wait on or signal, while run_batch blocks until the outcome. Output gathers
 * in two strings that only grow, so a wait and the final outcome both see what was printed
 * earlier. Browser processes are found by the profile path in their command line, not by
 * parentage, so they are still found after the program has ended.
 */
#include "e2e/support/batch_harness.h"

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "config/app_config.h"
#include "database/sqlite.h"
#include "platform/platform.h"
#include "support/simulator_config.h"
#include "support/test_support.h"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A missing or unreadable file gives an empty string, not an error, so callers may race with a
// process that is ending or a file not written yet. Reading to the end of the stream matters for
// /proc, whose files report a size of 0.
std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The start time of a process (field 22 of its stat record), empty when there is none:
/// it tells a process from a later one given the same id.
std::string process_start_time(int pid) {
    const std::string stat = file_bytes(fs::path("/proc") / std::to_string(pid) / "stat");
    // The second field is the program name in brackets and may itself hold spaces or brackets, so
    // counting starts after the last one. For an empty record rfind gives npos, npos + 1 wraps to
    // 0, and the result is an empty string.
    std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
    std::string field;
    // The first field after the bracket is number 3, hence the start value; a record that ends
    // early falls through to the empty result.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) return field;
    }
    return {};
}

}  // namespace

QString program() {
    return QString(MORVANE_E2E_BINARY_DIR) + "/bin/morvane";
}

BatchProcess::BatchProcess(const QStringList& arguments) : _process(std::make_unique<QProcess>()) {
    _process->start(program(), arguments);
    _process->waitForStarted();
}

// Keeps a test that stops half-way from leaving the program running. The kill reaches this child
// only, not the browser processes it started.
BatchProcess::~BatchProcess() {
    if (_process->state() == QProcess::NotRunning) return;
    _process->kill();
    _process->waitForFinished(10000);
}

qint64 BatchProcess::pid() const {
    return _process->processId();
}

// Reading empties the process's buffers, so each byte is appended once however often this is
// called.
void BatchProcess::_read() {
    _out += _process->readAllStandardOutput().toStdString();
    _err += _process->readAllStandardError().toStdString();
}

// Searches everything printed since the start, so text that came out before the call counts, and
// asking twice for the same text returns at once.
bool BatchProcess::wait_for_output(const std::string& text, int timeout_seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    while (_out.find(text) == std::string::npos) {
        if (Clock::now() > deadline || _process->state() == QProcess::NotRunning) {
            // One last read before giving up: the program may have printed the text just before it
            // ended, after the previous read.
            _read();
            return _out.find(text) != std::string::npos;
        }
        // Returns on new standard output or after 200 ms, so the deadline and the process state
        // are looked at even when the program stays silent.
        _process->waitForReadyRead(200);
        _read();
    }
    return true;
}

void BatchProcess::signal(int signal_number) const {
    ::kill(static_cast<pid_t>(_process->processId()), signal_number);
}

BatchOutcome BatchProcess::finish(int timeout_seconds) {
    // Also false when the program's end was already noticed in an earlier wait; the kill and the
    // second wait then do nothing and the exit code is kept.
    if (!_process->waitForFinished(timeout_seconds * 1000)) {
        _process->kill();
        _process->waitForFinished(10000);
    }
    _read();
    // A crash or a death by signal becomes -1, which no ordinary exit gives, as exit codes run
    // from 0 to 255.
    const int code = _process->exitStatus() == QProcess::NormalExit ? _process->exitCode() : -1;
    return {code, _out, _err};
}

RuntimeRoot::RuntimeRoot() {
    test_support::ensure_application();
}

fs::path RuntimeRoot::path() const {
    return _dir.path().toStdString();
}

void RuntimeRoot::configure(const std::string& chat_url, const nlohmann::json& overrides) const {
    AppConfig config;
    test_support::use_simulator(config, chat_url);
    nlohmann::ordered_json values = config.to_dict();
    // Fault cases wait for time-outs: keep those short too.
    const nlohmann::json shorter = {
        {"new_chat_timeout_seconds", 10},        {"download_timeout_seconds", 10},
        {"download_poll_interval_seconds", 0.1}, {"response_start_timeout_seconds", 30},
        {"image_detect_timeout_seconds", 60},
    };
    // The order lets the caller win: an override of download_timeout_seconds with 30 replaces the
    // 10 above.
    for (const nlohmann::json* changes : {&shorter, &overrides}) {
        for (const auto& [key, value] : changes->items()) values[key] = value;
    }
    std::ofstream(path() / "config.json", std::ios::trunc) << values.dump(2);
}

fs::path RuntimeRoot::add_photo(const std::string& name, int hue) const {
    return add_photo_to(input(), name, hue);
}

// The content is PNG whatever extension the name has, so "first.jpg" holds PNG bytes too.
fs::path RuntimeRoot::add_photo_to(const fs::path& folder, const std::string& name, int hue) const {
    fs::create_directories(folder);
    QImage image(640, 480, QImage::Format_RGB32);
    // Hues wrap at 360, so 400 gives the picture of 40; photographs that must differ need hues
    // that differ after the remainder. The hue must not be negative, as the remainder would be
    // negative too.
    image.fill(QColor::fromHsv(hue % 360, 200, 220));
    const fs::path file = folder / fs::u8path(name);
    // Through a byte name so that names of any script reach the file system as UTF-8.
    image.save(QString::fromStdString(file.string()), "PNG");
    return file;
}

QStringList RuntimeRoot::batch_arguments(const QStringList& extra) const {
    return QStringList{"--runtime-root", QString::fromStdString(path().string()), "--batch"} + extra;
}

BatchOutcome RuntimeRoot::run_batch(const QStringList& extra) const {
    // The temporary pointer lives until the end of the statement, so the process object outlasts
    // finish().
    return start_batch(extra)->finish();
}

std::unique_ptr<BatchProcess> RuntimeRoot::start_batch(const QStringList& extra) const {
    return std::make_unique<BatchProcess>(batch_arguments(extra));
}

std::vector<JobRecord> RuntimeRoot::jobs() const {
    if (!fs::exists(database_file())) return {};
    return Database(database_file()).list_jobs();
}

std::vector<std::string> RuntimeRoot::event_types(std::int64_t job_id) const {
    // Unlike jobs(), this does not check for a missing database, so use it with an id that jobs()
    // returned.
    sqlite::Connection connection(database_file());
    sqlite::Statement query(connection, "SELECT event_type FROM events WHERE job_id = ? ORDER BY id");
    query.bind(1, job_id);
    std::vector<std::string> types;
    while (query.step()) types.push_back(query.text("event_type"));
    return types;
}

std::vector<int> RuntimeRoot::browser_processes(const std::string& kind) const {
    // Holds only the start of the profile path, so any profile folder below the root matches, such
    // as browser_profile/chromium.
    const std::string profile = "--user-data-dir=" + path().string();
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Only all-digit names are processes; /proc also has entries such as "self", which would
        // list one twice.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // Arguments are separated by NUL bytes, which the search passes over. A process that ended
        // since the listing, or a zombie, reads as empty and is skipped.
        const std::string command_line = file_bytes(entry.path() / "cmdline");
        if (command_line.find(profile) == std::string::npos) continue;
        if (kind.empty() || command_line.find(kind) != std::string::npos) pids.push_back(std::stoi(pid));
    }
    return pids;
}

int RuntimeRoot::browser_main_process() const {
    const std::vector<int> all = browser_processes();
    // Chromium starts its helpers with a --type= switch and its main process without one. This
    // scan comes second, so a helper started in between appears only here and is not taken for the
    // main process.
    const std::vector<int> helpers = browser_processes("--type=");
    for (const int pid : all) {
        if (std::find(helpers.begin(), helpers.end(), pid) == helpers.end()) return pid;
    }
    return 0;
}

bool RuntimeRoot::browser_running() const {
    return !browser_processes().empty();
}

bool RuntimeRoot::browser_gone() const {
    return eventually([this] { return !browser_running(); }, 15);
}

bool RuntimeRoot::kill_browser() const {
    // A dying process's command line empties before its threads have let go of its
    // sockets and files, so the killed ids are watched until they have really ended.
    std::map<int, std::string> killed;  // id -> start time
    const bool none_left = eventually(
        [&] {
            const std::vector<int> found = browser_processes();
            for (const int pid : found) {
                // The start time is read before the kill, while the record is still there, and
                // emplace keeps the first one when the same id turns up in a later round.
                killed.emplace(pid, process_start_time(pid));
                ::kill(pid, SIGKILL);
            }
            return found.empty();
        },
        15);
    // A different start time means the id now belongs to another process, and an empty one that
    // the record is gone; either way the killed process has ended.
    const auto has_ended = [](const std::pair<const int, std::string>& process) {
        return !platform::is_process_alive(process.first) ||
               process_start_time(process.first) != process.second;
    };
    // The second wait has its own 15 seconds and is skipped when the first ran out.
    return none_left && eventually([&] { return std::all_of(killed.begin(), killed.end(), has_ended); }, 15);
}

std::vector<std::string> RuntimeRoot::files_containing(const std::string& needle) const {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it =
             fs::recursive_directory_iterator(path(), fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        // Symbolic links are left out because the regular-file test follows them: the bytes read
        // would be the target's, perhaps outside the root.
        if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
        if (file_bytes(it->path()).find(needle) != std::string::npos) {
            found.push_back(fs::relative(it->path(), path()).string());
        }
    }
    return found;
}

// The condition is asked before the clock, so it is tried at least once even with a time-out of 0.
bool eventually(const std::function<bool()>& condition, int timeout_seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        test_support::pump_events(100);
    }
    return true;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
    return names;
}

std::set<std::string> result_names(const fs::path& output) {
    std::set<std::string> names;
    if (!fs::exists(output)) return names;
    for (auto it = fs::recursive_directory_iterator(output); it != fs::recursive_directory_iterator(); ++it) {
        // Depth 0 means directly in the output folder: "reports" there is not descended into,
        // while a "reports" folder further down is still walked.
        if (it->is_directory() && it.depth() == 0 && it->path().filename() == "reports") {
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            names.insert(it->path().filename().string());
        }
    }
    return names;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> listening_addresses(int port) {
    // /proc/net/tcp{,6}: "sl local_address rem_address st ...", addresses as hex, state 0A = LISTEN.
    std::vector<std::string> addresses;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream rows(file_bytes(table));
        std::string row;
        std::getline(rows, row);
        while (std::getline(rows, row)) {
            std::istringstream fields(row);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.find(':');
            if (state != "0A" || colon == std::string::npos) continue;
            // The port is hexadecimal as well: 8080 stands as 1F90.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
            const std::string hex = local.substr(0, colon);
            if (hex == "0100007F") {
                addresses.push_back("127.0.0.1");
            } else if (hex == "00000000000000000000000001000000") {
                addresses.push_back("::1");
            } else {
                addresses.push_back(hex);
            }
        }
    }
    return addresses;
}

int devtools_port(const fs::path& profile_dir) {
    std::istringstream in(file_bytes(profile_dir / "DevToolsActivePort"));
    // Extraction from an empty stream leaves the variable untouched, so this start value is the
    // answer when the file is missing.
    int port = 0;
    in >> port;
    return port;
}

}  // namespace morvane::e2e
