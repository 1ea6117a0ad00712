#pragma once
// Whole-file text reads and writes for tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace morvane::test {

/// The file's bytes as text; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace morvane::test
