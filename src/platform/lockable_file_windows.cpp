#include "platform/lockable_file.h"

#ifdef _WIN32

#include <windows.h>

namespace morvane::platform {

namespace {

HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

DWORD disposition_for(LockableFile::Mode mode) {
    switch (mode) {
        case LockableFile::Mode::CreateNew:
            return CREATE_NEW;
        case LockableFile::Mode::OpenExisting:
            return OPEN_EXISTING;
        case LockableFile::Mode::OpenOrCreate:
            return OPEN_ALWAYS;
    }
    return OPEN_EXISTING;
}

// Files at one path lie on one volume, so the file index alone tells them apart. The
// volume serial is not compared: Wine reports it as 0 on a handle whose file was renamed
// after it was opened (as a lock file is moved into place), and the right one elsewhere.
bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

std::optional<LockableFile> LockableFile::open(const std::filesystem::path& path, Mode mode,
                                               std::error_code& error) {
    error.clear();
    // Shared delete lets the holder (or a contender that proved it stale) remove the name.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        disposition_for(mode), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The system category lets ERROR_FILE_EXISTS and ERROR_FILE_NOT_FOUND compare equal to the
        // portable std::errc values.
        error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
        return std::nullopt;
    }
    return LockableFile(reinterpret_cast<std::intptr_t>(handle));
}

void LockableFile::close() noexcept {
    if (_handle != CLOSED) ::CloseHandle(native(_handle));
    _handle = CLOSED;
}

bool LockableFile::try_lock() {
    // Windows locks are mandatory: a lock over the content would keep every other reader
    // from it (the process id in a profile lock). One byte far beyond any content is
    // locked instead, which no read ever touches.
    OVERLAPPED far_beyond_the_content{};
    far_beyond_the_content.Offset = MAXDWORD - 1;
    far_beyond_the_content.OffsetHigh = MAXLONG;
    return ::LockFileEx(native(_handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                        &far_beyond_the_content) != 0;
}

bool LockableFile::write_all(std::string_view text) {
    const HANDLE handle = native(_handle);
    LARGE_INTEGER start{};
    // SetEndOfFile cuts at the file pointer, so the pointer must be at the start for the old
    // content to go.
    if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) return false;
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size())
        return false;
    return ::FlushFileBuffers(handle) != 0;
}

std::string LockableFile::read_head(std::size_t limit) {
    const HANDLE handle = native(_handle);
    LARGE_INTEGER start{};
    std::string text(limit, '\0');
    DWORD count = 0;
    if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) ||
        !::ReadFile(handle, text.data(), static_cast<DWORD>(limit), &count, nullptr))
        count = 0;
    text.resize(count);
    return text;
}

bool LockableFile::is_at(const std::filesystem::path& path) const {
    // The file index only, of the file at `path` now: see same_file.
    const HANDLE named =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool same = same_file(native(_handle), named);
    ::CloseHandle(named);
    return same;
}

}  // namespace morvane::platform

#endif
