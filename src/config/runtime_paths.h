#pragma once
// Where the program keeps its per-user files (the runtime root) and its own files.

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::paths {

/// The source tree's root, fixed when the build is configured.
std::filesystem::path project_root();

/// The runtime root chosen by the build: the per-user data folder + "Morvane"
/// for the distributed build, the project root for a development build.
std::filesystem::path default_runtime_root();

/// The runtime root in use: the build's default until set_runtime_root is called.
std::filesystem::path runtime_root();

/// Overrides the runtime root for this process (the --runtime-root option).
void set_runtime_root(const std::filesystem::path& root);

/// The folder that holds the program's own files (config.example.json): the
/// executable's folder in the distributed build, the project root otherwise.
std::filesystem::path program_directory();

std::filesystem::path config_path();           ///< runtime root / config.json
std::filesystem::path example_config_path();   ///< program folder / config.example.json
std::filesystem::path log_directory();         ///< runtime root / logs
std::filesystem::path error_artifacts_root();  ///< runtime root / logs / errors
std::filesystem::path database_path();         ///< runtime root / data / morvane.db
std::filesystem::path instance_lock_path();    ///< runtime root / data / instance.lock

/// Path <-> UTF-8 text, the same on every platform (a plain std::string
/// conversion would use the ANSI code page on Windows).
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_string(const std::filesystem::path& path);

}  // namespace morvane::paths
