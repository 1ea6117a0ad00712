#pragma once
// Paths as UTF-8 text and as Qt strings, the same on every platform.

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::collector {

inline std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline QString to_qt(const std::filesystem::path& path) {
    return QString::fromStdString(utf8(path));
}

}  // namespace morvane::collector
