#include "platform/platform.h"

#ifndef _WIN32

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include "path_text/path_text.h"

namespace morvane::platform {

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path home_directory() {
    if (const auto home = environment_variable("HOME"); home && !home->empty()) return *home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return std::filesystem::current_path();
}

std::filesystem::path user_data_directory() {
    if (const auto local = environment_variable("LOCALAPPDATA"); local && !local->empty()) return *local;
    return home_directory();
}

std::int64_t current_process_id() {
    return static_cast<std::int64_t>(::getpid());
}

#ifdef __linux__
namespace {

/// Whether the id is only the record of a process that has ended (a zombie whose parent
/// has not collected it yet). Signal 0 still succeeds on such an id, but the process holds
/// nothing any more. A dead main thread whose other threads still run is no such record.
bool is_ended_process_record(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream stat_file(folder + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) return false;
    // The state follows the command name, which is in parentheses and may hold any byte.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
    const char state = stat[name_end + 2];
    if (state != 'Z' && state != 'X') return false;
    std::error_code error;
    std::size_t threads = 0;
    for (std::filesystem::directory_iterator it(folder + "/task", error), end; !error && it != end;
         it.increment(error))
        ++threads;
    return !error && threads <= 1;
}

}  // namespace
#endif

bool is_process_alive(std::int64_t pid) {
    // A number beyond pid_t would wrap to another process's id (or to a group).
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    // Signal 0 performs only the existence and permission checks.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
#ifdef __linux__
    if (is_ended_process_record(static_cast<pid_t>(pid))) return false;
#endif
    return true;
}

int open_for_reading(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void close_descriptor(int descriptor) {
    ::close(descriptor);
}

RenameOutcome rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                std::error_code& error) {
    error.clear();
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned int rename_noreplace = 1U;  // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), rename_noreplace) == 0)
        return RenameOutcome::Renamed;
    if (errno == EEXIST) return RenameOutcome::TargetExists;
    if (errno != EINVAL && errno != ENOSYS) {
        error = std::error_code(errno, std::generic_category());
        return RenameOutcome::Failed;
    }
    // The file system does not support the flag: fall through to link + unlink.
#endif
    // link() refuses an existing target atomically; then drop the old name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return RenameOutcome::Renamed;
    }
    if (errno == EEXIST) return RenameOutcome::TargetExists;
    error = std::error_code(errno, std::generic_category());
    return RenameOutcome::Failed;
}

bool flush_folder(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) error = std::error_code(errno, std::generic_category());
    if (descriptor >= 0) ::close(descriptor);
    return !error;
}

bool open_in_file_manager(const std::filesystem::path& folder) {
    return open_with_default_application(folder);
}

bool open_with_default_application(const std::filesystem::path& file) {
#ifdef __APPLE__
    const QString opener = QStringLiteral("open");
#else
    const QString opener = QStringLiteral("xdg-open");
#endif
    // Detached, so a viewer or file manager that stays open never holds the window up.
    return QProcess::startDetached(opener, {path_text::to_qstring(file)});
}

}  // namespace morvane::platform

#endif
