/*
 * Turns command-line arguments into settings and brings the program from nothing to a locked,
 * logged, recovered state. start_up runs its steps in a fixed order: configuration, instance lock,
 * folders, log file, database; each step relies on those before it. Helpers translate the errors
 * they catch into StartupError, carrying the problem and the file concerned, while a lock already
 * held elsewhere becomes AlreadyRunningError. The lock file doubles as a one-line record of the
 * running instance, written by instance_record and read back by parse_instance_record, so the two
 * must agree on its format.
 */
#include "app-support/startup.h"

#include <algorithm>
#include <charconv>

#include "config/folder_overlap.h"
#include "config/runtime_paths.h"
#include "database/database.h"
#include "logger/logger.h"
#include "platform/platform.h"

namespace morvane::startup {
namespace {

// The parser compares against these names, but usage_text spells them out literally, so renaming
// an option means changing both.
constexpr std::string_view RUNTIME_ROOT_OPTION = "--runtime-root";
constexpr std::string_view BATCH_OPTION = "--batch";
constexpr std::string_view PROMPT_FILE_OPTION = "--prompt-file";
constexpr std::string_view RETRY_FAILED_OPTION = "--retry-failed";
constexpr std::string_view REDO_OPTION = "--redo";
constexpr std::string_view WAIT_ON_USAGE_LIMIT_OPTION = "--wait-on-usage-limit";
constexpr std::string_view VERBOSE_OPTION = "--verbose";

// Caps what is read from a lock file. A longer record arrives without its closing newline, and
// parse_instance_record then rejects it.
constexpr std::size_t MAX_INSTANCE_RECORD_BYTES = 256;
constexpr std::string_view RECORD_PID = "pid=";
// The leading space belongs to the marker: it ends the process id, so the digits before it parse
// without trimming.
constexpr std::string_view RECORD_WINDOW_CALL = " window=";

// Puts the path in front of the problem, or returns the problem alone when no path is known.
std::string named(const std::filesystem::path& file, const std::string& problem) {
    return file.empty() ? problem : paths::utf8_string(file) + ": " + problem;
}

// Runs before the lock and the log exist, so a bad configuration stops start-up before this code
// has created a folder or file.
AppConfig load_configuration() {
    try {
        AppConfig config = AppConfig::load(paths::config_path());
        check_folders_apart_from_input(config);
        return config;
    } catch (const ConfigError& failure) {
        // An error without a path of its own is attributed to the configuration file, so both the
        // message and the wrapped error say where to look.
        const ConfigError located = failure.path().empty() ? failure.in_file(paths::config_path()) : failure;
        throw StartupError(named(located.path(), located.what()), located);
    }
}

// Interrupted jobs are marked STOPPED at start-up; with a second instance on the
// same runtime root that would stop the first one's running jobs.
platform::LockableFile lock_runtime_root() {
    const std::filesystem::path file = paths::instance_lock_path();
    std::error_code error;
    // The result is not checked here: if the folder could not be made, opening the lock file below
    // fails and reports the reason.
    std::filesystem::create_directories(file.parent_path(), error);
    auto lock = platform::LockableFile::open(file, platform::LockableFile::Mode::OpenOrCreate, error);
    if (!lock) {
        throw StartupError(named(file, "cannot open the instance lock: " + error.message()),
                           StartupProblem::InstanceLock, file);
    }
    // Opening succeeds for a second instance too; only the lock decides who owns the runtime root.
    if (!lock->try_lock()) {
        // The holder's record is read without owning the lock, so it may be empty or incomplete.
        // An unreadable one becomes a default RunningInstance, and the user still learns that the
        // folder is in use.
        throw AlreadyRunningError(
            named(paths::runtime_root(), "another Morvane is already running with this folder"),
            paths::runtime_root(),
            parse_instance_record(lock->read_head(MAX_INSTANCE_RECORD_BYTES)).value_or(RunningInstance{}));
    }
    // What an earlier holder left there no longer holds.
    lock->write_all(instance_record({platform::current_process_id(), {}}));
    // Dereferencing gives an lvalue, so the explicit move is what hands the held lock to the
    // caller.
    return std::move(*lock);
}

void create_folders(const AppConfig& config) {
    try {
        config.ensure_directories();
    } catch (const ConfigError& failure) {
        throw StartupError(named(failure.path(), failure.what()), StartupProblem::Folders, failure.path());
    }
}

// Returns the path of the log file in use. The default directory has to be set before
// configure_logging.
std::filesystem::path open_log_file() {
    const std::filesystem::path folder = paths::log_directory();
    try {
        logging::set_default_log_directory(folder);
        return logging::configure_logging();
    } catch (const std::filesystem::filesystem_error& failure) {
        // filesystem_error derives from runtime_error, so this handler must stay first or the
        // precise path and system message would be lost. The log folder stands in when the error
        // carries no path.
        const auto& file = failure.path1().empty() ? folder : failure.path1();
        throw StartupError(named(file, "cannot create the log folder: " + failure.code().message()),
                           StartupProblem::LogFile, file);
    } catch (const std::runtime_error& failure) {
        throw StartupError(named(folder, failure.what()), StartupProblem::LogFile, folder);
    }
}

// Must run with the instance lock held, because recovery changes the state of jobs that a live
// instance could still be running.
void prepare_database() {
    try {
        const Database database(paths::database_path());
        database.initialize();
        database.recover_interrupted_jobs();
    } catch (const DatabaseError& failure) {
        // The engine's message already names the database file.
        throw StartupError(failure.what(), StartupProblem::Database, paths::database_path());
    }
}

}  // namespace

// Reads options in one pass and checks their combinations afterwards, so their order on the
// command line does not matter. A repeated --runtime-root or --prompt-file keeps the last value,
// while --redo collects its values.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine result;
    // The value of `option` given as "--option VALUE" or "--option=VALUE" at `i`, if it is there.
    const auto value_of = [&](std::size_t& i, std::string_view option,
                              std::string_view what) -> std::optional<std::string> {
        const std::string& argument = arguments[i];
        std::optional<std::string> value;
        if (argument == option) {
            // Advancing `i` also moves the caller's loop past the value. The next argument is
            // taken as it is, even when it starts with dashes; at the end of the list the value is
            // empty.
            value = i + 1 < arguments.size() ? arguments[++i] : std::string();
        } else if (argument.starts_with(std::string(option) + "=")) {
            value = argument.substr(option.size() + 1);
        } else {
            return std::nullopt;
        }
        // Catches a missing value and an empty one alike: a trailing "--redo" and "--redo=" both
        // end here.
        if (value->empty()) throw UsageError(std::string(option) + " needs " + std::string(what));
        return value;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The program name is kept, so `remaining` has the shape of an ordinary argument list.
        if (i == 0) {
            result.remaining.push_back(argument);
        } else if (argument == "--help" || argument == "-h") {
            result.show_help = true;
        } else if (argument == BATCH_OPTION) {
            result.batch = true;
        } else if (argument == RETRY_FAILED_OPTION) {
            result.retry_failed = true;
        } else if (argument == WAIT_ON_USAGE_LIMIT_OPTION) {
            result.wait_on_usage_limit = true;
        } else if (argument == VERBOSE_OPTION) {
            result.verbose = true;
        } else if (const auto root = value_of(i, RUNTIME_ROOT_OPTION, "a folder")) {
            result.runtime_root = paths::path_from_utf8(*root);
        } else if (const auto prompt = value_of(i, PROMPT_FILE_OPTION, "a file")) {
            result.prompt_file = paths::path_from_utf8(*prompt);
        } else if (const auto redo = value_of(i, REDO_OPTION, "a photograph's file name")) {
            result.redo_names.push_back(*redo);
        } else {
            // Unrecognised arguments are not yet an error; without --batch they are left for the
            // caller in `remaining`.
            result.remaining.push_back(argument);
        }
    }
    if (!result.batch && (result.prompt_file || result.retry_failed || !result.redo_names.empty() ||
                          result.wait_on_usage_limit || result.verbose)) {
        // Names one offending option by this precedence, not by position: "--verbose --redo a.png"
        // without --batch complains about --redo.
        const std::string_view option = result.prompt_file           ? PROMPT_FILE_OPTION
                                        : !result.redo_names.empty() ? REDO_OPTION
                                        : result.retry_failed        ? RETRY_FAILED_OPTION
                                        : result.wait_on_usage_limit ? WAIT_ON_USAGE_LIMIT_OPTION
                                                                     : VERBOSE_OPTION;
        throw UsageError(std::string(option) + " works only with --batch");
    }
    // A retry of the failed never runs the pending photographs a redo makes.
    if (result.retry_failed && !result.redo_names.empty()) {
        throw UsageError("--redo does not work with --retry-failed");
    }
    // Entry 0 is the program name, so a second entry is the first unknown argument: "app --batch
    // --foo" reports --foo.
    if (result.batch && result.remaining.size() > 1) {
        throw UsageError("unknown option " + result.remaining[1]);
    }
    return result;
}

// The default folder is worked out at each call. Spaces as long as the program name keep the
// continuation line aligned under the options.
std::string usage_text(const std::string& program_name) {
    return "Usage: " + program_name +
           " [--runtime-root DIR] [--help]\n"
           "       " +
           program_name +
           " [--runtime-root DIR] --batch [--prompt-file FILE] [--retry-failed]\n"
           "       " +
           std::string(program_name.size(), ' ') +
           "  [--redo NAME ...] [--wait-on-usage-limit] [--verbose]\n"
           "\n"
           "Runs photographs through a chat service's image generation in a real browser.\n"
           "\n"
           "Options:\n"
           "  --runtime-root DIR  keep config.json, logs/ and data/ in DIR instead of\n"
           "                      the default (" +
           paths::utf8_string(paths::default_runtime_root()) +
           ")\n"
           "  --batch             without the window: open the configured browser, check the\n"
           "                      login, run every pending photograph of the input folder\n"
           "                      (not those whose job failed or succeeded before), one line\n"
           "                      per photograph, then a summary line\n"
           "  --prompt-file FILE  the prompt, as UTF-8 text (default: the window's prompt);\n"
           "                      a photograph with a UTF-8 text file of its stem beside it\n"
           "                      (b_market.png and b_market.txt) is sent that file's prompt\n"
           "  --retry-failed      run only the photographs whose job FAILED\n"
           "  --redo NAME         make the photograph NAME (its file name as it was in the\n"
           "                      input folder) again in this batch: it comes back from the\n"
           "                      completed folder, its current result is kept in\n"
           "                      output/previous/; repeatable\n"
           "  --wait-on-usage-limit\n"
           "                      wait out the service's usage limit (until the time its\n"
           "                      notice states, else usage_limit_wait_minutes), then go on\n"
           "                      with the photograph that met it\n"
           "  --verbose           print the worker's diagnostic lines even when standard\n"
           "                      output is no terminal (they always go to the daily log)\n"
           "  -h, --help          show this text and exit\n"
           "\n"
           "Exit status of --batch: 0 every photograph succeeded (or none was pending),\n"
           "3 some failed or stopped, 4 the login is not confirmed (the line names why),\n"
           "1 start-up failed, 2 bad options, 130 stopped by Ctrl+C, SIGTERM or SIGHUP.\n";
}

// Sets up logging itself, since start-up may have failed before open_log_file ran. Returns the log
// file that holds the message, or nothing when logging fails too, so reporting one failure does
// not raise another standard exception.
std::optional<std::filesystem::path> log_start_up_failure(const std::string& message) {
    try {
        logging::set_default_log_directory(paths::log_directory());
        const std::filesystem::path file = logging::configure_logging();
        logging::error("Start-up failed: " + message, {.stage = "STARTUP"});
        return file;
    } catch (const std::exception&) {
        // The failure is the log folder itself, or beside it: the message still reaches the user.
        return std::nullopt;
    }
}

// Gives "pid=4120\n", or "pid=4120 window=ab-1\n" once a window call is known. The newline marks
// the record as complete.
std::string instance_record(const RunningInstance& instance) {
    std::string record = std::string(RECORD_PID) + std::to_string(instance.pid);
    if (!instance.window_call.empty()) record += std::string(RECORD_WINDOW_CALL) + instance.window_call;
    return record + "\n";
}

// Accepts a record whole or not at all. "pid=4120 window=ab-1\n" loses its prefix and newline, the
// marker is found at 4, "4120" becomes the pid and the text from 12 on, "ab-1", the window call.
std::optional<RunningInstance> parse_instance_record(std::string_view record) {
    if (!record.starts_with(RECORD_PID) || !record.ends_with('\n')) return std::nullopt;
    record.remove_prefix(RECORD_PID.size());
    record.remove_suffix(1);
    // Without the marker this is npos, and the substr below then takes the entire rest as the pid.
    const std::size_t window_at = record.find(RECORD_WINDOW_CALL);
    const std::string_view pid_text = record.substr(0, window_at);
    RunningInstance instance;
    const auto [end, error] =
        std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), instance.pid);
    // The end check refuses trailing characters, as in "12x", which from_chars alone would accept
    // as 12. Overflow, zero and negative numbers are refused as well.
    if (error != std::errc() || end != pid_text.data() + pid_text.size() || instance.pid <= 0)
        return std::nullopt;
    if (window_at != std::string_view::npos) {
        instance.window_call = std::string(record.substr(window_at + RECORD_WINDOW_CALL.size()));
        // A marker with nothing after it, or with a character outside this set, discards the pid
        // too. A second marker fails here because of its space and equals sign.
        const bool plain = !instance.window_call.empty() &&
                           std::all_of(instance.window_call.begin(), instance.window_call.end(), [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                           });
        if (!plain) return std::nullopt;
    }
    return instance;
}

// Throws at the first step that fails; the lock taken so far is then a local object and goes away
// with the call.
StartedUp start_up() {
    AppConfig config = load_configuration();
    platform::LockableFile instance_lock = lock_runtime_root();
    create_folders(config);
    // From here on messages reach the daily log; earlier failures depend on log_start_up_failure.
    std::filesystem::path log_file = open_log_file();
    logging::info("Start-up in " + paths::utf8_string(paths::runtime_root()), {.stage = "STARTUP"});
    prepare_database();
    // The lock travels with the result, so the caller must keep it for as long as the program uses
    // the runtime root.
    return StartedUp{std::move(config), std::move(log_file), std::move(instance_lock)};
}

}  // namespace morvane::startup
