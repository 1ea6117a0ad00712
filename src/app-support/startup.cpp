#include "app-support/startup.h"

#include "config/runtime_paths.h"
#include "database/database.h"
#include "logger/logger.h"

namespace morvane::startup {
namespace {

constexpr std::string_view RUNTIME_ROOT_OPTION = "--runtime-root";

std::string named(const std::filesystem::path& file, const std::string& problem) {
    return file.empty() ? problem : paths::utf8_string(file) + ": " + problem;
}

AppConfig load_configuration() {
    try {
        return AppConfig::load(paths::config_path());
    } catch (const ConfigError& failure) {
        throw StartupError(named(failure.path(), failure.what()));
    }
}

// Interrupted jobs are marked STOPPED at start-up; with a second instance on the
// same runtime root that would stop the first one's running jobs.
platform::LockableFile lock_runtime_root() {
    const std::filesystem::path file = paths::instance_lock_path();
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    auto lock = platform::LockableFile::open(file, platform::LockableFile::Mode::OpenOrCreate, error);
    if (!lock) throw StartupError(named(file, "cannot open the instance lock: " + error.message()));
    if (!lock->try_lock()) {
        throw StartupError(
            named(paths::runtime_root(), "another Morvane is already running with this folder"));
    }
    return std::move(*lock);
}

void create_folders(const AppConfig& config) {
    try {
        config.ensure_directories();
    } catch (const ConfigError& failure) {
        throw StartupError(named(failure.path(), failure.what()));
    }
}

std::filesystem::path open_log_file() {
    const std::filesystem::path folder = paths::log_directory();
    try {
        logging::set_default_log_directory(folder);
        return logging::configure_logging();
    } catch (const std::filesystem::filesystem_error& failure) {
        const auto& file = failure.path1().empty() ? folder : failure.path1();
        throw StartupError(named(file, "cannot create the log folder: " + failure.code().message()));
    } catch (const std::runtime_error& failure) {
        throw StartupError(named(folder, failure.what()));
    }
}

void prepare_database() {
    try {
        const Database database(paths::database_path());
        database.initialize();
        database.recover_interrupted_jobs();
    } catch (const DatabaseError& failure) {
        // The engine's message already names the database file.
        throw StartupError(failure.what());
    }
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i > 0 && (argument == "--help" || argument == "-h")) {
            result.show_help = true;
        } else if (i > 0 && argument == RUNTIME_ROOT_OPTION) {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                throw UsageError("--runtime-root needs a folder");
            }
            result.runtime_root = paths::path_from_utf8(arguments[++i]);
        } else if (i > 0 && argument.starts_with(std::string(RUNTIME_ROOT_OPTION) + "=")) {
            const std::string value = argument.substr(RUNTIME_ROOT_OPTION.size() + 1);
            if (value.empty()) {
                throw UsageError("--runtime-root needs a folder");
            }
            result.runtime_root = paths::path_from_utf8(value);
        } else {
            result.remaining.push_back(argument);
        }
    }
    return result;
}

std::string usage_text(const std::string& program_name) {
    return "Usage: " + program_name +
           " [--runtime-root DIR] [--help]\n"
           "\n"
           "Runs photographs through a chat service's image generation in a real browser.\n"
           "\n"
           "Options:\n"
           "  --runtime-root DIR  keep config.json, logs/ and data/ in DIR instead of\n"
           "                      the default (" +
           paths::utf8_string(paths::default_runtime_root()) +
           ")\n"
           "  -h, --help          show this text and exit\n";
}

StartedUp start_up() {
    AppConfig config = load_configuration();
    platform::LockableFile instance_lock = lock_runtime_root();
    create_folders(config);
    std::filesystem::path log_file = open_log_file();
    logging::info("Start-up in " + paths::utf8_string(paths::runtime_root()), {.stage = "STARTUP"});
    prepare_database();
    return StartedUp{std::move(config), std::move(log_file), std::move(instance_lock)};
}

}  // namespace morvane::startup
