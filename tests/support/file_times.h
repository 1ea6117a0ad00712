#pragma once
// File modification times set and read through Qt, independently of the program's own
// system calls, to the millisecond (what Qt offers on every system).

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "path_text/path_text.h"

namespace morvane::test {

/// Gives the file the modification time `ms` milliseconds after the Unix epoch; false when it cannot.
inline bool set_modified_time_ms(const std::filesystem::path& path, qint64 ms) {
    QFile file(path_text::to_qstring(path));
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), QFileDevice::FileModificationTime);
}

/// The file's modification time in milliseconds after the Unix epoch.
inline qint64 modified_time_ms(const std::filesystem::path& path) {
    return QFileInfo(path_text::to_qstring(path)).lastModified().toMSecsSinceEpoch();
}

}  // namespace morvane::test
