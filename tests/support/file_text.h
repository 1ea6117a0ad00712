#pragma once
// Whole-file text reads and writes for tests.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "path_text/path_text.h"

namespace morvane::test {

/// The file's bytes as text; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Writes `content` as the whole file, creating its folder first.
inline void write_text(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

/// The names of a folder's entries; empty when it cannot be listed.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(path_text::to_utf8(entry.path().filename()));
    return names;
}

}  // namespace morvane::test
