#pragma once
// Opening one of the program's folders in the desktop's file manager: a
// missing folder is created first, and every attempt leaves one log line.

#include <filesystem>
#include <functional>
#include <string>

namespace morvane::ui {

/// Shows a folder to the user; false when the desktop refused.
using DesktopFolderOpener = std::function<bool(const std::filesystem::path&)>;

/// What happened to one folder-open request.
struct FolderOpenReport {
    std::string folder_kind;  ///< logs, input, result, completed or failed
    std::filesystem::path configured_path;
    std::filesystem::path resolved_path;
    bool exists_before = false;
    bool created = false;
    bool opened = false;
    std::string reason;  ///< opened, desktop_service_rejected or os_error

    /// The "[FOLDER_OPEN]" log line.
    std::string log_line() const;
};

/// Expands a leading "~", makes `configured` absolute, creates it with its
/// missing parents when it does not exist and hands it to `opener`. Never throws.
FolderOpenReport open_folder(const std::string& folder_kind, const std::filesystem::path& configured,
                             const DesktopFolderOpener& opener);

}  // namespace morvane::ui
