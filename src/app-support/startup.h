#pragma once
// The program's start-up steps before the window: command line, configuration,
// folders, log file and job database.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "platform/lockable_file.h"

namespace morvane::startup {

/// Which start-up step failed, for the words that tell the user what to do.
enum class StartupProblem {
    Configuration,   ///< config.json (or the example file) cannot be used
    Folders,         ///< a folder of the configuration cannot be created
    LogFile,         ///< the log folder or file cannot be opened
    Database,        ///< the job database cannot be opened or prepared
    InstanceLock,    ///< the instance lock cannot be opened
    AlreadyRunning,  ///< another instance holds the runtime root
    Unexpected,      ///< anything else
};

/// A start-up step that failed; what() is one line naming the file and the problem.
class StartupError : public std::runtime_error {
  public:
    StartupError(const std::string& message, StartupProblem problem, std::filesystem::path file = {})
        : std::runtime_error(message), _problem(problem), _file(std::move(file)) {}
    /// A configuration that cannot be used, with the line and column a JSON error has.
    StartupError(const std::string& message, const ConfigError& cause)
        : std::runtime_error(message),
          _problem(StartupProblem::Configuration),
          _file(cause.path()),
          _place(cause.place()),
          _single_backslash(cause.single_backslash()) {}

    StartupProblem problem() const noexcept { return _problem; }
    /// The file or folder concerned; empty when there is none.
    const std::filesystem::path& file() const noexcept { return _file; }
    const std::optional<ConfigError::TextPlace>& place() const noexcept { return _place; }
    bool single_backslash() const noexcept { return _single_backslash; }

  private:
    StartupProblem _problem;
    std::filesystem::path _file;
    std::optional<ConfigError::TextPlace> _place;
    bool _single_backslash = false;
};

/// The instance that holds the runtime root, as it describes itself in the instance lock.
struct RunningInstance {
    std::int64_t pid = 0;
    /// Where its window takes calls from later starts; empty for an instance without a
    /// window (--batch).
    std::string window_call;
};

/// Another instance holds the runtime root.
class AlreadyRunningError : public StartupError {
  public:
    AlreadyRunningError(const std::string& message, std::filesystem::path root, RunningInstance holder)
        : StartupError(message, StartupProblem::AlreadyRunning, std::move(root)),
          _holder(std::move(holder)) {}
    const RunningInstance& holder() const noexcept { return _holder; }

  private:
    RunningInstance _holder;
};

/// A command line that cannot be understood; what() says why.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    bool show_help = false;
    std::optional<std::filesystem::path> runtime_root;
    /// Run the input folder without the window (--batch), with the prompt of
    /// --prompt-file FILE, over the failed photographs only with --retry-failed.
    bool batch = false;
    std::optional<std::filesystem::path> prompt_file;
    bool retry_failed = false;
    /// Photographs (by their file name in the input folder) made again in this batch (--redo NAME).
    std::vector<std::string> redo_names;
    bool wait_on_usage_limit = false;
    /// Diagnostic lines on standard output even when it is no terminal (--verbose).
    bool verbose = false;
    /// Arguments left for the GUI toolkit (for example "-platform offscreen"),
    /// the program name first.
    std::vector<std::string> remaining;
};

/// Understands --help (-h), --runtime-root DIR, --batch, --prompt-file FILE,
/// --retry-failed, --redo NAME (repeatable) and --verbose (an option's value also as --option=VALUE);
/// everything else is left in `remaining`, which must then hold only the program name in batch mode. Throws
/// UsageError.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

/// The --help text, ending with a newline.
std::string usage_text(const std::string& program_name);

struct StartedUp {
    AppConfig config;
    std::filesystem::path log_file;
    /// Keeps every other instance off this runtime root for as long as it lives;
    /// the system frees it when the process ends, however it ends.
    platform::LockableFile instance_lock;
};

/// Writes a start-up failure to the daily log of the runtime root in use, opening the log
/// for it when the failure came before; the log file's path, or nothing when even that fails.
std::optional<std::filesystem::path> log_start_up_failure(const std::string& message);

/// The instance lock's content for `instance`, and back (nothing for other content).
std::string instance_record(const RunningInstance& instance);
std::optional<RunningInstance> parse_instance_record(std::string_view record);

/// Runs the start-up order in the runtime root in use (paths::runtime_root):
/// load the configuration, take the runtime root for this instance, create its
/// folders, open the daily log file, create the database schema and mark
/// interrupted jobs STOPPED. Throws StartupError; when another instance holds
/// the runtime root, AlreadyRunningError before anything was changed.
StartedUp start_up();

}  // namespace morvane::startup
