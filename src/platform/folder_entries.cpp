/*
 * Collects a folder's entries into a vector, and throws filesystem_error rather than return a
 * partial list. On Windows the search runs on an extended-length form of the path, while the
 * results and errors keep the folder as the caller wrote it; elsewhere directory_iterator does the
 * work.
 */
#include "platform/folder_entries.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "platform/scoped_handle_windows.h"
#endif

namespace morvane::platform {

#ifdef _WIN32

namespace {

using ScopedSearch = ScopedWindowsHandle<::FindClose>;

/// The folder as an extended-length path ("\\?\C:\..." or "\\?\UNC\server\..."), which the
/// system takes at any length, with or without long paths enabled. Such a path is used
/// as written: it must be absolute, normalised and use backslashes.
std::wstring extended_length(const std::filesystem::path& folder) {
    // Trailing backslashes are dropped, except in a drive's root: "C:\" has three characters, so
    // the loop stops there and the path still names the root folder.
    std::wstring full = std::filesystem::absolute(folder).lexically_normal().make_preferred().native();
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    if (full.starts_with(LR"(\\?\)")) return full;
    // "\\server\share" becomes "\\?\UNC\server\share"; the prefix replaces the two leading
    // backslashes.
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

[[noreturn]] void fail(const char* what, const std::filesystem::path& folder, DWORD code) {
    throw std::filesystem::filesystem_error(what, folder,
                                            std::error_code(static_cast<int>(code), std::system_category()));
}

}  // namespace

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder) {
    const std::wstring extended = extended_length(folder);
    // A drive's root still ends in a backslash, and a doubled one would not be collapsed in an
    // extended-length path.
    const std::wstring pattern = extended + (extended.back() == L'\\' ? L"*" : L"\\*");
    WIN32_FIND_DATAW found{};
    const ScopedSearch search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                                 nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::vector<std::filesystem::path> entries;
    if (!search.valid()) {
        // Saved before GetFileAttributesW, which may overwrite it.
        const DWORD code = ::GetLastError();
        // A folder without any entry, not even "." (a drive's root).
        const DWORD attributes = ::GetFileAttributesW(extended.c_str());
        if (code == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return entries;
        fail("directory iterator cannot open directory", folder, code);
    }
    // The opening call has already filled `found` with the first entry, so it is handled before
    // the search advances.
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back(folder / std::filesystem::path(name));
    } while (::FindNextFileW(search.get(), &found));
    // FindNextFileW returns zero both at the end and on an error; only the code tells them apart.
    if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES)
        fail("directory iterator cannot advance", folder, code);
    return entries;
}

#else

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
        entries.push_back(entry.path());
    return entries;
}

#endif

}  // namespace morvane::platform
