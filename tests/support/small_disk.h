#pragma once
// The small file system the test command mounts for the full-disk cases, and filling it.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace test_support {

/// The small file system's root, or none when no usable one is mounted (`why` says why).
inline std::optional<std::filesystem::path> small_disk(std::string& why) {
    const char* root = std::getenv("MORVANE_TEST_SMALL_DISK");
    if (!root || !*root) {
        why = "no small file system was mounted (the test command mounts one as root)";
        return std::nullopt;
    }
    // Filling a real disk would starve every other process on the machine.
    constexpr std::uintmax_t LARGEST_FILLED_FILE_SYSTEM = 64ULL * 1024 * 1024;
    std::error_code error;
    if (std::filesystem::space(root, error).capacity > LARGEST_FILLED_FILE_SYSTEM || error) {
        why = std::string(root) + " is not a small file system; it is never filled";
        return std::nullopt;
    }
    return std::filesystem::path(root);
}

/// Writes `file` until its file system has at most `keep_free` bytes (and a block) left.
inline void fill_file_system(const std::filesystem::path& file, std::uintmax_t keep_free) {
    std::ofstream filler(file, std::ios::binary);
    const std::string block(16 * 1024, 'x');
    while (std::filesystem::space(file.parent_path()).available > keep_free &&
           filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        filler.flush();
    }
}

}  // namespace test_support
