#pragma once
// The one rule for paths as text: UTF-8 in std::string, UTF-16 in QString, the
// platform's own encoding only inside std::filesystem::path. A path's native
// narrow string is the ANSI code page on Windows, which loses or garbles any
// name outside it (a Korean user or file name), so it is never used as text. Header-only and free of the program's units, so that the driver
// uses the same rule.

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace path_text {

/// The path as UTF-8.
inline std::string to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

/// The path named by UTF-8 `text`.
inline std::filesystem::path from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

/// The path as a Qt string.
inline QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

/// The path named by a Qt string.
inline std::filesystem::path from_qstring(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

}  // namespace path_text
