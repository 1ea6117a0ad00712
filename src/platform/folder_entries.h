#pragma once
// The entries of a folder, whatever the length of its path.

#include <filesystem>
#include <vector>

namespace morvane::platform {

/// The paths of the entries of `folder` ("." and ".." left out), each `folder` / name, in
/// the system's order. Throws std::filesystem::filesystem_error when the folder cannot be
/// read. MinGW's std::filesystem::directory_iterator opens no folder whose path is longer
/// than 260 characters; this one has no such limit.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder);

}  // namespace morvane::platform
