#pragma once
// A folder's path in the system's own spelling. Qt writes paths with forward slashes on
// every system; the program reports the paths it has made absolute with the system's
// separator (a backslash on Windows), so tests compare against this spelling.

#include <QDir>
#include <QString>
#include <filesystem>

#include "path_text/path_text.h"

namespace morvane::test {

inline std::filesystem::path native_path(const QString& path) {
    return path_text::from_qstring(QDir::toNativeSeparators(path));
}

}  // namespace morvane::test
