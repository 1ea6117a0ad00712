/*
 * Works out where the program's files live: a runtime root for configuration, logs and data, and a
 * program directory for the example configuration. The root is the one given to set_runtime_root,
 * or else a default chosen at build time by MORVANE_DISTRIBUTED_BUILD. Paths are computed anew at
 * each call, so setting the root affects only paths requested afterwards.
 */
#include "config/runtime_paths.h"

#include <mutex>
#include <optional>

#include "platform/platform.h"
#include "path_text/path_text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#ifndef MORVANE_PROJECT_ROOT
#error "MORVANE_PROJECT_ROOT must be defined by the build"
#endif

namespace morvane::paths {
namespace {

// Guards root_override, which one thread may set while another reads it through runtime_root.
std::mutex root_mutex;
std::optional<std::filesystem::path> root_override;

#if defined(MORVANE_DISTRIBUTED_BUILD)
std::filesystem::path executable_directory() {
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // The returned length leaves out the terminating null, so this cuts the buffer to the path
    // itself.
    buffer.resize(length);
    return std::filesystem::path(buffer).parent_path();
#else
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the current directory stands in for the program's folder.
    return error ? std::filesystem::current_path() : executable.parent_path();
#endif
}
#endif

}  // namespace

std::filesystem::path project_root() {
    return path_from_utf8(MORVANE_PROJECT_ROOT);
}

std::filesystem::path default_runtime_root() {
#if defined(MORVANE_DISTRIBUTED_BUILD)
    return platform::user_data_directory() / "Morvane";
#else
    return project_root();
#endif
}

std::filesystem::path runtime_root() {
    std::lock_guard lock(root_mutex);
    return root_override ? *root_override : default_runtime_root();
}

void set_runtime_root(const std::filesystem::path& root) {
    std::lock_guard lock(root_mutex);
    // Made absolute at once, so a later change of working directory cannot move the root.
    root_override = std::filesystem::absolute(root).lexically_normal();
}

std::filesystem::path program_directory() {
#if defined(MORVANE_DISTRIBUTED_BUILD)
    return executable_directory();
#else
    return project_root();
#endif
}

std::filesystem::path config_path() {
    return runtime_root() / "config.json";
}
std::filesystem::path example_config_path() {
    return program_directory() / "config.example.json";
}
std::filesystem::path log_directory() {
    return runtime_root() / "logs";
}
std::filesystem::path error_artifacts_root() {
    return log_directory() / "errors";
}
std::filesystem::path database_path() {
    return runtime_root() / "data" / "morvane.db";
}

std::filesystem::path instance_lock_path() {
    return runtime_root() / "data" / "instance.lock";
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return path_text::from_utf8(text);
}

std::string utf8_string(const std::filesystem::path& path) {
    return path_text::to_utf8(path);
}

}  // namespace morvane::paths
