#pragma once
// The browser downloads into the runtime download folder, so the files its downloads
// write there are the program's own: a validated copy replaces them, and those of a
// failed attempt go into that attempt's diagnostic folder instead of piling up. Any
// other file in that folder is left alone.

#include <filesystem>
#include <vector>

#include "generated_image_download/download_files.h"

namespace morvane::download {

/// The folder inside a diagnostic folder that holds the raw downloads of the failed attempt.
inline constexpr char EVIDENCE_FOLDER_NAME[] = "downloads";

/// The files among `files` that lie directly inside the "runtime" folder of `folders`
/// (links resolved, so a link that leads elsewhere is not one of them), each once, in order.
std::vector<std::filesystem::path> in_runtime_folder(const std::vector<collector::WatchedDirectory>& folders,
                                                     const std::vector<std::filesystem::path>& files);

/// Removes the files of `files` too large to keep beside a report (above the size
/// bound of a generated image) and gives the others, in order.
std::vector<std::filesystem::path> kept_as_evidence(const std::vector<std::filesystem::path>& files);

/// Removes one raw download of the runtime folder, with a warning when it cannot.
void remove_raw_download(const std::filesystem::path& file);

/// Moves each existing file of `files` into `folder` (made when missing) under its own
/// name, never replacing a file there. Across file systems a file is copied and then
/// removed; one that cannot be moved stays where it was, with a warning. Returns the
/// paths of the moved files in `folder`.
std::vector<std::filesystem::path> move_files_into(const std::vector<std::filesystem::path>& files,
                                                   const std::filesystem::path& folder);

}  // namespace morvane::download
