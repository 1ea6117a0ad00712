#pragma once
// Small shell scripts that stand in for a misbehaving browser executable.

#include <filesystem>
#include <fstream>
#include <string>

/// Writes an executable script `name` into `folder` running `body` under /bin/sh.
inline std::filesystem::path write_fake_browser(const std::filesystem::path& folder, const std::string& name,
                                                const std::string& body) {
    const auto path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}
