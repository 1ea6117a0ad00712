#pragma once
// What the system records of a file: its kind, size, modification time to the
// nanosecond and its identity number. std::filesystem is not enough for this:
// MinGW's library reads and sets file times to whole seconds only, and it offers
// no identity at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace morvane::platform {

struct FileStatus {
    bool regular = false;  ///< a plain file: no folder, device or link
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  ///< since 1970-01-01 UTC
    /// The file system's number for the file, unique within its volume (an inode
    /// number; the file index on Windows); absent where the file system has none.
    std::optional<std::uint64_t> identity;
};

enum class Links { Kept, Followed };

/// The entry at `path`: with Links::Kept a link itself (never a regular file), with
/// Links::Followed the file it leads to. Nothing when it cannot be read.
std::optional<FileStatus> read_file_status(const std::filesystem::path& path, Links links = Links::Kept);

/// Sets the modification time of the file at `path` (links followed), as exactly
/// as the file system keeps it. False with `error` saying why.
bool set_modified_time(const std::filesystem::path& path, std::int64_t modified_ns, std::error_code& error);

/// Gives `to` the modification time of `from` (links followed), as a copy keeps it.
bool copy_modified_time(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code& error);

}  // namespace morvane::platform
