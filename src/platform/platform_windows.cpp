#include "platform/platform.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "path_text/path_text.h"

namespace morvane::platform {

// The wide calls: the ANSI ones lose every character outside the code page,
// such as a Korean user name in LOCALAPPDATA.
std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = path_text::from_utf8(name).wstring();
    const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    // The first call counts the terminating null, the second does not: a value of 7 characters
    // needs 8 and reports 7 written, so the resize drops the null.
    std::wstring value(needed, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
    value.resize(written);
    return path_text::to_utf8(std::filesystem::path(value));
}

std::filesystem::path home_directory() {
    if (const auto profile = environment_variable("USERPROFILE"); profile && !profile->empty())
        return path_text::from_utf8(*profile);
    return std::filesystem::current_path();
}

std::filesystem::path user_data_directory() {
    if (const auto local = environment_variable("LOCALAPPDATA"); local && !local->empty())
        return path_text::from_utf8(*local);
    return home_directory();
}

std::int64_t current_process_id() {
    return static_cast<std::int64_t>(::GetCurrentProcessId());
}

bool is_process_alive(std::int64_t pid) {
    // The cast to DWORD would wrap a larger number onto another process's id: 4294967300 would
    // become 4.
    if (pid <= 0 || pid > static_cast<std::int64_t>(MAXDWORD)) return false;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Access denied still proves that the process exists; other errors count as not alive.
    if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

int open_for_reading(const std::filesystem::path& path) {
    // Shared for deleting too (which _wopen does not ask for): a photograph being read, for
    // its hash or a preview, can still be moved or removed, here and by other programs.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        errno = (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? ENOENT
                : (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) ? EACCES
                                                                                     : EIO;
        return -1;
    }
    // The descriptor owns the handle from here on.
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) ::CloseHandle(handle);
    return descriptor;
}

void close_descriptor(int descriptor) {
    ::_close(descriptor);
}

RenameOutcome rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                std::error_code& error) {
    error.clear();
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) return RenameOutcome::Renamed;
    const DWORD code = ::GetLastError();
    // An existing target is an expected outcome, so `error` stays clear for it. A move to another
    // volume ends as Failed, because copying is not allowed by the flags.
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return RenameOutcome::TargetExists;
    error = std::error_code(static_cast<int>(code), std::system_category());
    return RenameOutcome::Failed;
}

bool flush_folder(const std::filesystem::path&, std::error_code& error) {
    // rename_no_replace moves with MOVEFILE_WRITE_THROUGH.
    error.clear();
    return true;
}

bool open_in_file_manager(const std::filesystem::path& folder) {
    return open_with_default_application(folder);
}

bool open_with_default_application(const std::filesystem::path& file) {
    // ShellExecuteW returns a value above 32 on success.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace morvane::platform

#endif
