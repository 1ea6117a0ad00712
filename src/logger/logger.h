#pragma once
// Program-wide logging: one line layout, an INFO threshold once configured, and
// file destinations that are never attached twice.
//
// Line layout: "YYYY-MM-DD HH:MM:SS,mmm LEVEL job=<id> file=<name> stage=<code> message",
// each absent context field written as "-".
//
// Before configure_logging is called, WARNING and above go to standard error in
// the same layout, so units used without start-up (tests, tools) stay quiet but
// never lose a failure.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// <windows.h> (wingdi.h) defines ERROR as a macro, which would hide Level::ERROR.
#if defined(_WIN32) && defined(ERROR)
#undef ERROR
#endif

namespace morvane::logging {

enum class Level { DEBUG, INFO, WARNING, ERROR, CRITICAL };

/// Optional attributes of one log call; an absent one is written as "-".
struct LogContext {
    std::optional<std::int64_t> job_id = std::nullopt;
    std::optional<std::string> file_name = std::nullopt;
    std::optional<std::string> stage = std::nullopt;
};

/// `text` with every control character (C0 and DEL) written as a visible escape,
/// \n, \r, \t or \xHH, so that a field can never start a log line of its own.
/// Other bytes, backslashes included, pass unchanged.
std::string escape_control_characters(std::string_view text);

/// Upper-case name of a level, as written in a line ("INFO", "WARNING", ...).
std::string_view level_name(Level level);

void log(Level level, std::string_view message, const LogContext& context = {});
void debug(std::string_view message, const LogContext& context = {});
void info(std::string_view message, const LogContext& context = {});
void warning(std::string_view message, const LogContext& context = {});
void error(std::string_view message, const LogContext& context = {});
void critical(std::string_view message, const LogContext& context = {});

/// An ERROR line followed, on the next lines, by the failure's description and
/// its chain of causes (std::nested_exception), outermost first. Each line's
/// text is escaped like every other field, so only those line breaks remain.
void exception(std::string_view message, const std::exception& failure, const LogContext& context = {});

/// Demangled dynamic type of `failure`, e.g. "cdp::TimeoutError"; for a failure
/// thrown with std::throw_with_nested, the thrown type.
std::string failure_type_name(const std::exception& failure);

/// The failure's description and its chain of causes, one per line, without a
/// trailing newline: "<type>: <what>" then "Caused by: <type>: <what>" lines.
std::string describe_failure(const std::exception& failure);

/// Name of the daily log file for a moment: "app_YYYYMMDD.log" in local time.
std::string log_file_name(std::chrono::system_clock::time_point moment);

/// Creates the log folder (default: runtime root / "logs", see set_default_log_directory),
/// attaches the file of today's date as a destination unless a destination with the
/// same resolved path is already attached, sets the threshold to INFO and returns
/// the file's path. Throws std::runtime_error (or std::filesystem::filesystem_error)
/// when the folder or file cannot be created or opened.
std::filesystem::path configure_logging(
    const std::optional<std::filesystem::path>& log_directory = std::nullopt);

/// Folder configure_logging uses when given none. Set once at start-up from the
/// runtime root; until then it is "logs" under the current folder.
void set_default_log_directory(const std::filesystem::path& directory);

/// Detaches every file destination and returns to the unconfigured state
/// (WARNING and above to standard error). Meant for tests that direct lines to
/// a temporary folder and must not leave it attached.
void reset_logging();

}  // namespace morvane::logging
