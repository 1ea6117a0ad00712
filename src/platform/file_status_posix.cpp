/*
 * Reads and sets file times with lstat, stat and utimensat, joining the system's seconds and
 * nanoseconds into one signed count since 1970 and splitting it again.
 */
#include "platform/file_status.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace morvane::platform {

namespace {

constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

}  // namespace

std::optional<FileStatus> read_file_status(const std::filesystem::path& path, Links links) {
    struct stat info {};
    // lstat describes a link itself, so under Links::Kept a link to a plain file does not count as
    // regular.
    const int result = links == Links::Kept ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
    if (result != 0) return std::nullopt;
    return FileStatus{
        S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * NANOSECONDS_PER_SECOND + info.st_mtim.tv_nsec,
        static_cast<std::uint64_t>(info.st_ino)};
}

bool set_modified_time(const std::filesystem::path& path, std::int64_t modified_ns, std::error_code& error) {
    error.clear();
    // Floor division: a time before 1970 still has its nanoseconds in [0, 1e9).
    std::int64_t seconds = modified_ns / NANOSECONDS_PER_SECOND;
    std::int64_t nanoseconds = modified_ns % NANOSECONDS_PER_SECOND;
    // For -1 ns the division gives 0 seconds and remainder -1; this turns them into second -1 and
    // 999,999,999 ns, the same instant.
    if (nanoseconds < 0) {
        nanoseconds += NANOSECONDS_PER_SECOND;
        --seconds;
    }
    // The first entry is the access time, which UTIME_OMIT leaves unchanged.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0) return true;
    error = std::error_code(errno, std::generic_category());
    return false;
}

}  // namespace morvane::platform

#endif
