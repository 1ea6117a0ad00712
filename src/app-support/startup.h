#pragma once
// The program's start-up steps before the window: command line, configuration,
// folders, log file and job database.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/lockable_file.h"

namespace morvane::startup {

/// A start-up step that failed; what() is one line naming the file and the problem.
class StartupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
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
    bool wait_on_usage_limit = false;
    /// Diagnostic lines on standard output even when it is no terminal (--verbose).
    bool verbose = false;
    /// Arguments left for the GUI toolkit (for example "-platform offscreen"),
    /// the program name first.
    std::vector<std::string> remaining;
};

/// Understands --help (-h), --runtime-root DIR, --batch, --prompt-file FILE,
/// --retry-failed and --verbose (an option's value also as --option=VALUE); everything else is left
/// in `remaining`, which must then hold only the program name in batch mode.
/// Throws UsageError.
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

/// Runs the start-up order in the runtime root in use (paths::runtime_root):
/// load the configuration, take the runtime root for this instance, create its
/// folders, open the daily log file, create the database schema and mark
/// interrupted jobs STOPPED. Throws StartupError; when another instance holds
/// the runtime root, before anything was changed.
StartedUp start_up();

}  // namespace morvane::startup
