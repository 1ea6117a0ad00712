/*
 * Builds log lines and writes them to standard error or, once configured, to each attached file.
 * The public calls escape their text and hand it to write_line, which filters by threshold,
 * formats without holding the lock and writes under it. Threshold, default folder and destinations
 * live in one mutex-guarded state that configure_logging and reset_logging change. Exceptions are
 * first flattened into a list of texts by walking their nested causes, so that logging and
 * describing a failure share one form.
 */
#include "logger/logger.h"
#include "path_text/path_text.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace morvane::logging {
namespace {

// resolved_path is the key configure_logging compares to recognise a file already attached; the
// stream is opened with the unresolved path.
struct FileDestination {
    std::filesystem::path resolved_path;
    std::ofstream stream;
};

// All mutable logging state, behind one mutex so that lines from several
// threads are written whole and in one order to every destination.
struct LoggingState {
    std::mutex mutex;
    bool configured = false;
    Level threshold = Level::WARNING;
    std::filesystem::path default_directory = "logs";
    std::vector<std::unique_ptr<FileDestination>> destinations;
};

// A function-local static is built on first use, in a thread-safe way, so logging also works from
// the static initialisers of other units.
LoggingState& state() {
    static LoggingState instance;
    return instance;
}

// Both variants fill the caller's own buffer, unlike std::localtime with its shared one, so
// threads may call this at once. Their argument orders differ.
std::tm local_time(std::time_t seconds) {
    std::tm result{};
#if defined(_WIN32)
    localtime_s(&result, &seconds);
#else
    localtime_r(&seconds, &result);
#endif
    return result;
}

std::string timestamp_now() {
    const auto now = std::chrono::system_clock::now();
    const auto since_epoch = now.time_since_epoch();
    // Keeps only the part below one second: 1700000000007 ms gives 7, printed as ",007". Date and
    // milliseconds come from the same `now`, so they belong to one moment.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    const std::tm parts = local_time(std::chrono::system_clock::to_time_t(now));
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    char result[48];
    std::snprintf(result, sizeof result, "%.*s,%03d", static_cast<int>(length), text,
                  static_cast<int>(millis));
    return result;
}

std::string format_line(Level level, std::string_view message, const LogContext& context) {
    std::string line = timestamp_now();
    line += ' ';
    line += level_name(level);
    line += " job=";
    line += context.job_id ? std::to_string(*context.job_id) : "-";
    line += " file=";
    line += context.file_name ? escape_control_characters(*context.file_name) : "-";
    line += " stage=";
    line += context.stage ? escape_control_characters(*context.stage) : "-";
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

// The message must arrive escaped: it is written as given, and a raw line break in it starts a new
// line in the log.
void write_line(Level level, std::string_view escaped_message, const LogContext& context) {
    LoggingState& s = state();
    {
        // This early check spares suppressed lines the formatting. The lock ends with the block,
        // because the mutex is not recursive and is taken again below for writing.
        std::lock_guard lock(s.mutex);
        if (level < s.threshold) {
            return;
        }
    }
    const std::string line = format_line(level, escaped_message, context);
    std::lock_guard lock(s.mutex);
    if (!s.configured) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return;
    }
    for (const auto& destination : s.destinations) {
        destination->stream.write(line.data(), static_cast<std::streamsize>(line.size()));
        // Flushing after each line hands it to the system at once, so it does not sit in the
        // stream's buffer if the program dies.
        destination->stream.flush();
    }
}

void append_causes(const std::exception& failure, std::vector<std::string>& lines) {
    try {
        // Does nothing when the failure carries no nested exception, which ends the recursion. For
        // A caused by B caused by C, the calls add B, then C.
        std::rethrow_if_nested(failure);
    } catch (const std::exception& cause) {
        lines.push_back("Caused by: " + failure_type_name(cause) + ": " + cause.what());
        // Recursing inside the handler keeps the caught cause alive while its own cause is
        // rethrown.
        append_causes(cause, lines);
    } catch (...) {
        // A cause outside std::exception (for example a stop request) has no
        // description; the logger itself must never throw.
        lines.emplace_back("Caused by: a failure without description");
    }
}

// The failure and its causes, outermost first, one text each.
std::vector<std::string> failure_lines(const std::exception& failure) {
    std::vector<std::string> lines{failure_type_name(failure) + ": " + failure.what()};
    append_causes(failure, lines);
    return lines;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ignored;
    // weakly_canonical also accepts a path whose last parts do not exist yet, as with a log file
    // before its first opening. If it fails, the key comes from normalising the text of the
    // absolute path alone.
    auto result = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ignored);
    return ignored ? std::filesystem::absolute(path).lexically_normal() : result;
}

}  // namespace

std::string failure_type_name(const std::exception& failure) {
    std::string name = typeid(failure).name();
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter. When it fails,
    // the mangled name is kept.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) {
        name = demangled.get();
    }
#endif
    // std::throw_with_nested wraps the thrown type in a library template
    // (std::_Nested_exception<T>, std::_With_nested<T>); name the thrown type.
    for (const std::string_view wrapper : {"_Nested_exception<", "_With_nested<"}) {
        // For "std::_Nested_exception<cdp::TimeoutError>", start is 5, the wrapper has 18
        // characters and end is 40, so the 17 characters from 23 on remain. Searching for the last
        // '>' keeps template arguments of the thrown type whole.
        const auto start = name.find(wrapper);
        const auto end = name.rfind('>');
        if (start != std::string::npos && end != std::string::npos && end > start + wrapper.size()) {
            name = name.substr(start + wrapper.size(), end - start - wrapper.size());
            break;
        }
    }
    return name;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::DEBUG:
            return "DEBUG";
        case Level::INFO:
            return "INFO";
        case Level::WARNING:
            return "WARNING";
        case Level::ERROR:
            return "ERROR";
        case Level::CRITICAL:
            return "CRITICAL";
    }
    return "INFO";
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall below 0x20;
        // the unsigned value lets them pass.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\x";
            // The high half comes first: 0x1B gives digits 1 and b, so \x1b.
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

void log(Level level, std::string_view message, const LogContext& context) {
    write_line(level, escape_control_characters(message), context);
}

void debug(std::string_view message, const LogContext& context) {
    log(Level::DEBUG, message, context);
}
void info(std::string_view message, const LogContext& context) {
    log(Level::INFO, message, context);
}
void warning(std::string_view message, const LogContext& context) {
    log(Level::WARNING, message, context);
}
void error(std::string_view message, const LogContext& context) {
    log(Level::ERROR, message, context);
}
void critical(std::string_view message, const LogContext& context) {
    log(Level::CRITICAL, message, context);
}

std::string describe_failure(const std::exception& failure) {
    std::string out;
    for (const std::string& line : failure_lines(failure)) {
        out += (out.empty() ? "" : "\n") + line;
    }
    return out;
}

void exception(std::string_view message, const std::exception& failure, const LogContext& context) {
    // Each part is escaped by itself and the breaks are added afterwards; escaping the joined text
    // would turn those breaks into visible \n.
    std::string text = escape_control_characters(message);
    for (const std::string& line : failure_lines(failure)) {
        text += '\n';
        text += escape_control_characters(line);
    }
    // Goes straight to write_line, since log would escape the breaks again. One call also keeps
    // the whole block together and filters it once.
    write_line(Level::ERROR, text, context);
}

std::string log_file_name(std::chrono::system_clock::time_point moment) {
    const std::tm parts = local_time(std::chrono::system_clock::to_time_t(moment));
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &parts);
    return std::string("app_") + date + ".log";
}

void set_default_log_directory(const std::filesystem::path& directory) {
    LoggingState& s = state();
    std::lock_guard lock(s.mutex);
    s.default_directory = directory;
}

std::filesystem::path configure_logging(const std::optional<std::filesystem::path>& log_directory) {
    LoggingState& s = state();
    std::filesystem::path directory;
    {
        std::lock_guard lock(s.mutex);
        // Only the copy of the default needs the lock; creating the folder and resolving the path
        // touch no shared state.
        directory = log_directory.value_or(s.default_directory);
    }
    std::filesystem::create_directories(directory);
    const std::filesystem::path file =
        directory / path_text::from_utf8(log_file_name(std::chrono::system_clock::now()));
    const std::filesystem::path key = resolved(file);

    std::lock_guard lock(s.mutex);
    s.configured = true;
    s.threshold = Level::INFO;
    for (const auto& destination : s.destinations) {
        // A second call on the same date and folder ends here. A call on a later date has another
        // file name and adds a destination beside the earlier one.
        if (destination->resolved_path == key) {
            return file;
        }
    }
    auto destination = std::make_unique<FileDestination>();
    destination->resolved_path = key;
    // Append mode keeps the lines of earlier runs, and binary mode keeps '\n' from becoming "\r\n"
    // on Windows.
    destination->stream.open(file, std::ios::out | std::ios::app | std::ios::binary);
    if (!destination->stream) {
        throw std::runtime_error("Cannot open log file " + path_text::to_utf8(file));
    }
    s.destinations.push_back(std::move(destination));
    return file;
}

void reset_logging() {
    LoggingState& s = state();
    std::lock_guard lock(s.mutex);
    // Destroying the destinations closes their files. The default folder is not reset.
    s.destinations.clear();
    s.configured = false;
    s.threshold = Level::WARNING;
}

}  // namespace morvane::logging
