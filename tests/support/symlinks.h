#pragma once
// Symbolic links for tests. Windows makes them only with a privilege (or in developer
// mode), and Wine not at all, so a case that needs one skips there; elsewhere a link
// that cannot be made fails the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace morvane::test {

/// Makes `link` lead to `target` (a folder link when `target` is a folder). Nothing when
/// it did; else why not, for GTEST_SKIP:
///     if (const auto refused = test::symlink_refused(target, link)) GTEST_SKIP() << *refused;
inline std::optional<std::string> symlink_refused(const std::filesystem::path& target,
                                                  const std::filesystem::path& link) {
    std::error_code error;
    if (std::filesystem::is_directory(target, error))
        std::filesystem::create_directory_symlink(target, link, error);
    else
        std::filesystem::create_symlink(target, link, error);
    if (!error) return std::nullopt;
#ifndef _WIN32
    ADD_FAILURE() << "cannot make a symbolic link: " << error.message();
#endif
    return "this system makes no symbolic links here: " + error.message();
}

}  // namespace morvane::test
