#pragma once
// Folders of the configuration that must stay apart from the input folder: a result, a
// moved source or a download inside it would be taken as a photograph on the next scan.

#include <filesystem>

#include "config/app_config.h"

namespace morvane {

/// Whether `inner` is `outer` or lies inside it, compared as the file system sees them:
/// both made absolute and normal with links resolved as far as they exist, component by
/// component, and without regard to letter case on Windows.
bool is_same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

/// Throws ConfigError, one line naming both keys, when output_dir, completed_dir,
/// failed_dir or runtime_download_directory is the input folder or lies inside it, or
/// the input folder lies inside one of them.
void check_folders_apart_from_input(const AppConfig& config);

}  // namespace morvane
