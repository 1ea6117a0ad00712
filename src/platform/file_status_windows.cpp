/*
 * Reads and sets file times through handles opened for attribute access only, converting between
 * FILETIME's ticks since 1601 and signed nanoseconds since 1970. Both directions subtract or add
 * the same offset in ticks, so a time read here and set again keeps its tick.
 */
#include "platform/file_status.h"

#ifdef _WIN32

#include <windows.h>

#include "platform/scoped_handle_windows.h"

namespace morvane::platform {

namespace {

// FILETIME counts 100 ns ticks since 1601-01-01 UTC.
constexpr std::int64_t TICKS_FROM_1601_TO_1970 = 116'444'736'000'000'000;
constexpr std::int64_t NANOSECONDS_PER_TICK = 100;

// The high half is widened before the shift, because shifting a 32-bit value by 32 bits is
// undefined.
std::uint64_t joined(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Call this straight after the call that failed, since a later system call may replace the
// thread's last error.
std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

}  // namespace

std::optional<FileStatus> read_file_status(const std::filesystem::path& path, Links links) {
    // Opened for its attributes only, shared in every way, so that a file the browser is
    // still writing is read too. A folder needs backup semantics to be opened at all.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Kept ? FILE_FLAG_OPEN_REPARSE_POINT : DWORD{0});
    const ScopedHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, flags, nullptr));
    if (!file.valid()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    constexpr DWORD NOT_A_PLAIN_FILE =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    FileStatus status;
    // With Links::Kept the handle is on the link itself, whose reparse point attribute makes it
    // not regular; with Links::Followed these are the target's attributes.
    status.regular = (info.dwFileAttributes & NOT_A_PLAIN_FILE) == 0;
    status.size = joined(info.nFileSizeHigh, info.nFileSizeLow);
    const auto ticks = static_cast<std::int64_t>(
        joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
    status.modified_ns = (ticks - TICKS_FROM_1601_TO_1970) * NANOSECONDS_PER_TICK;
    status.identity = joined(info.nFileIndexHigh, info.nFileIndexLow);
    return status;
}

bool set_modified_time(const std::filesystem::path& path, std::int64_t modified_ns, std::error_code& error) {
    error.clear();
    const ScopedHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        error = last_error();
        return false;
    }
    // Rounded down to the tick, also before 1970.
    std::int64_t ticks = modified_ns / NANOSECONDS_PER_TICK;
    // For -150 ns the division gives -1 with remainder -50, so the tick becomes -2, or -200 ns.
    // Truncation alone would round towards 1970 instead.
    if (modified_ns % NANOSECONDS_PER_TICK < 0) --ticks;
    const auto since_1601 = static_cast<std::uint64_t>(ticks + TICKS_FROM_1601_TO_1970);
    const FILETIME written{static_cast<DWORD>(since_1601 & 0xFFFFFFFFU),
                           static_cast<DWORD>(since_1601 >> 32)};
    // The two null pointers leave the creation and access times as they are.
    if (::SetFileTime(file.get(), nullptr, nullptr, &written)) return true;
    error = last_error();
    return false;
}

}  // namespace morvane::platform

#endif
