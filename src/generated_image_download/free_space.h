#pragma once
// Whether a folder's file system has room for a result, with a margin kept free for the
// job database, the log and the browser's own files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace morvane::collector {

/// Free space kept beyond a result's own bytes.
inline constexpr std::uintmax_t FREE_SPACE_MARGIN_BYTES = 1024 * 1024;
/// What a result is expected to take before its size is known (a generated image of a
/// photograph's size, as PNG).
inline constexpr std::uintmax_t EXPECTED_RESULT_BYTES = 2 * 1024 * 1024;

/// The message of a DISK_FULL failure when the file system of `folder` lacks room for
/// `bytes` plus the margin; none when it has room or its free space cannot be read.
std::optional<std::string> lack_of_space(const std::filesystem::path& folder, std::uintmax_t bytes);

/// Whether a failed write's error says the disk is full.
bool is_disk_full(const std::error_code& error);

}  // namespace morvane::collector
