#pragma once
// The few operating-system calls the program needs, behind one small interface.
// POSIX code lives in platform_posix.cpp, Windows code in platform_windows.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace morvane::platform {

/// Value of an environment variable as UTF-8, or nothing when it is unset.
std::optional<std::string> environment_variable(const std::string& name);

/// The user's home folder.
std::filesystem::path home_directory();

/// The per-user application data folder: LOCALAPPDATA where set, else the home folder.
std::filesystem::path user_data_directory();

/// Id of the running process.
std::int64_t current_process_id();

/// Whether a process with this id exists and has not ended: an ended process that its
/// parent has not collected yet (a zombie) is not alive. Never signals or otherwise disturbs it.
bool is_process_alive(std::int64_t pid);

/// Opens `path` read-only by its native name, with no text conversion on the way, so
/// a name that is not valid UTF-8 opens too; while it is open the file can still be
/// renamed or deleted (on Windows too). A file descriptor for QFile::open, or -1 with
/// errno telling why.
int open_for_reading(const std::filesystem::path& path);

/// Closes a descriptor from open_for_reading that was not handed on.
void close_descriptor(int descriptor);

enum class RenameOutcome { Renamed, TargetExists, Failed };

/// Renames `from` to `to` only if `to` does not exist, atomically where the
/// system allows it, so that a file another program created meanwhile is never
/// replaced. On Failed, `error` says why.
RenameOutcome rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                std::error_code& error);

/// Writes the folder's entries to the disk, so that a file renamed into it stays
/// there after a crash. The rename itself is written through on Windows, where this
/// does nothing. False with `error` saying why.
bool flush_folder(const std::filesystem::path& folder, std::error_code& error);

/// Asks the desktop to show `folder` in its file manager, without waiting for
/// it. False when the desktop service could not be started.
bool open_in_file_manager(const std::filesystem::path& folder);

/// Asks the desktop to open `file` with its default application (an image with the
/// system's viewer), without waiting for it. False when that could not be started.
bool open_with_default_application(const std::filesystem::path& file);

}  // namespace morvane::platform
