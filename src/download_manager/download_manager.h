#pragma once
// Placing a source photograph (with the prompt file beside it) in another folder, the
// completed folder after its success, without ever overwriting a file there and without
// ever losing the photograph.

#include <filesystem>

#include "file_queue/file_queue.h"

namespace morvane {

/// A path in `folder` that does not exist yet: `file_name` itself, else
/// stem_001.ext, stem_002.ext, ... (at least three digits; the extension keeps
/// its letter case). With a `companion_extension` (".txt"), a name whose companion
/// (same stem, that extension) exists counts as taken too.
std::filesystem::path unique_move_path(const std::filesystem::path& folder,
                                       const std::filesystem::path& file_name,
                                       const std::filesystem::path& companion_extension = {});

/// Moves `source` into `folder` (created with its parents when missing) under
/// `file_name`, numbered as unique_move_path numbers it, and returns where it now lies;
/// moves as move_source_file does.
std::filesystem::path move_file_into(const std::filesystem::path& source, const std::filesystem::path& folder,
                                     const std::filesystem::path& file_name,
                                     const std::filesystem::path& companion_extension = {});

/// Moves `source` into `completed_dir` (created with its parents when missing)
/// under a collision-free name and returns where it now lies. Within one volume
/// this is a rename that never replaces a file; across volumes the photograph is
/// copied to a temporary name, checked, renamed into place and only then removed
/// from its old folder. On failure the source stays where it was, nothing is
/// left in the completed folder, and std::filesystem::filesystem_error is thrown.
std::filesystem::path move_source_file(const std::filesystem::path& source,
                                       const std::filesystem::path& completed_dir);

/// Moves the photograph `source` into `folder` under `file_name` (numbered until both the
/// photograph's name and its prompt file's are free), then its prompt file, if it has one,
/// beside it under the matching name. Throws as move_source_file when the photograph cannot
/// be moved; a prompt file that cannot follow stays where it was (logged).
std::filesystem::path move_photograph(const std::filesystem::path& source,
                                      const std::filesystem::path& folder,
                                      const std::filesystem::path& file_name);

}  // namespace morvane
