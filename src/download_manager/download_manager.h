#pragma once
// Placing a finished source photograph in the completed folder without ever
// overwriting a file there and without ever losing the photograph.

#include <filesystem>

namespace morvane {

/// A path in `folder` that does not exist yet: `file_name` itself, else
/// stem_001.ext, stem_002.ext, ... (at least three digits; the extension keeps
/// its letter case).
std::filesystem::path unique_move_path(const std::filesystem::path& folder,
                                       const std::filesystem::path& file_name);

/// Moves `source` into `completed_dir` (created with its parents when missing)
/// under a collision-free name and returns where it now lies. Within one volume
/// this is a rename that never replaces a file; across volumes the photograph is
/// copied to a temporary name, checked, renamed into place and only then removed
/// from its old folder. On failure the source stays where it was, nothing is
/// left in the completed folder, and std::filesystem::filesystem_error is thrown.
std::filesystem::path move_source_file(const std::filesystem::path& source,
                                       const std::filesystem::path& completed_dir);

}  // namespace morvane
