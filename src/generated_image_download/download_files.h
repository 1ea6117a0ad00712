#pragma once
// File-level building blocks of the download collector: which names count as
// temporary or image files, file identity by size, modification time and inode,
// folder snapshots, new-file candidates and free result names.
//
// Nothing here reads or hashes file contents, except one byte of a candidate
// (to see that it can be opened) and a decoder check of a new file that has no
// image extension.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane::collector {

/// Names ending with one of these (case-insensitively) are files still being written.
inline constexpr std::array<std::string_view, 3> TEMP_SUFFIXES = {".crdownload", ".part", ".tmp"};

/// Extensions that make a file an image candidate without opening it.
inline constexpr std::array<std::string_view, 5> IMAGE_SUFFIXES = {".gif", ".jpg", ".png", ".jpeg", ".webp"};

/// The accepted image formats and the extension a result file of that format gets.
struct FormatExtension {
    std::string_view format;
    std::string_view extension;
};
inline constexpr std::array<FormatExtension, 4> FORMAT_EXTENSIONS = {{
    {"PNG", ".png"},
    {"JPEG", ".jpg"},
    {"WEBP", ".webp"},
    {"GIF", ".gif"},
}};

/// Answers true when the running task is to stop.
using StopCallback = std::function<bool()>;

/// One folder the browser may download into. Only its direct entries are watched.
struct WatchedDirectory {
    std::string kind;  ///< "configured", "windows" or "runtime"
    std::filesystem::path path;
    std::string strategy;  ///< strategy name recorded when a file from this folder is taken

    bool operator==(const WatchedDirectory&) const = default;
};

/// What identifies one file at one moment.
struct FileMetadata {
    std::string path;  ///< absolute, links resolved; the file's key everywhere
    std::string name;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::optional<std::uint64_t> inode;  ///< absent where the file system offers none

    /// Same size, modification time and inode: the file has not changed.
    bool same_identity(const FileMetadata& other) const {
        return size == other.size && mtime_ns == other.mtime_ns && inode == other.inode;
    }
    bool operator==(const FileMetadata&) const = default;
};

/// Every regular file directly inside some folders at one moment, by path key.
using FileSnapshot = std::unordered_map<std::string, FileMetadata>;

/// A file that is new against a snapshot, with its score (higher is better).
struct FileCandidate {
    double score = 0.0;
    std::string path;
    FileMetadata metadata;
};

/// The metadata of one file, its path made absolute with the links of its folders
/// resolved. Throws std::filesystem::filesystem_error when the file cannot be read
/// or is not a regular file; a link is not one.
FileMetadata file_metadata(const std::filesystem::path& path);

/// `path` with a leading "~" expanded, made absolute, links resolved where the path exists.
std::filesystem::path resolve_path(const std::filesystem::path& path);

/// The folders in the given order with resolved paths; a folder whose resolved
/// path came earlier is dropped, so the first kind and strategy for a path win.
std::vector<WatchedDirectory> deduplicate_directories(const std::vector<WatchedDirectory>& directories);

/// A snapshot of the regular files directly inside `directories`. A folder that
/// is missing or cannot be listed, and a file whose metadata cannot be read,
/// contribute nothing.
FileSnapshot snapshot_files(const std::vector<std::filesystem::path>& directories);

/// Files in `directories` that are new or changed against `before`, not
/// temporary, not empty, image candidates and readable; best first. The score
/// is name similarity to `suggested_filename` × 1000 + recency × 100 +
/// modification time / 10^18.
std::vector<FileCandidate> new_file_candidates(const std::vector<std::filesystem::path>& directories,
                                               const FileSnapshot& before,
                                               std::string_view suggested_filename = {});

/// Whether the case-folded file name ends with a temporary suffix.
bool has_temp_suffix(std::string_view file_name);

/// Whether the extension of the file name is in IMAGE_SUFFIXES (case-insensitively).
bool has_image_suffix(std::string_view file_name);

/// Whether the first byte of the file can be read.
bool can_read_one_byte(const std::filesystem::path& path);

/// Appended to the base name of a result file.
inline constexpr std::string_view RESULT_SUFFIX = "_result";

/// "_001", "_002", ...: at least three digits.
std::string sequence_suffix(unsigned sequence);

/// The first free result name in `output_directory`: base (with "_result"
/// appended when `append_result_suffix` is set and the base does not already
/// end with it) + extension, then base_001 + extension, base_002 + extension, ...
/// A name longer than the file system takes loses the end of the base, never
/// the suffix, the number or the extension.
std::filesystem::path unique_result_path(const std::filesystem::path& output_directory,
                                         std::string_view base_name, std::string_view extension,
                                         bool append_result_suffix);

/// Renames `from` to the name `free_name` answers, never replacing a file: when
/// another writer took that name after it was found free, `free_name` is asked
/// again. Returns the name taken. Throws std::filesystem::filesystem_error when
/// the rename fails or other writers kept taking every name offered.
std::filesystem::path rename_without_replacing(const std::filesystem::path& from,
                                               const std::function<std::filesystem::path()>& free_name);

}  // namespace morvane::collector
