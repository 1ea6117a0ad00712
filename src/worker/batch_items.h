#pragma once
// What the batch run's files share: the batch statuses they write and how a photograph's
// path becomes the file name its row is keyed by.

#include <QString>
#include <filesystem>
#include <string>

#include "config/runtime_paths.h"

namespace morvane::batch_items {

inline const QString PENDING = QStringLiteral("PENDING");
inline const QString SUCCESS = QStringLiteral("SUCCESS");
inline const QString FAILED = QStringLiteral("FAILED");
inline const QString STOPPED = QStringLiteral("STOPPED");
/// A file of the input folder that the last scan could not use.
inline const QString SKIPPED = QStringLiteral("SKIPPED");

inline QString file_name_of(const std::filesystem::path& path) {
    return QString::fromStdString(paths::utf8_string(path.filename()));
}

inline QString file_name_of(const QString& path) {
    return file_name_of(paths::path_from_utf8(path.toStdString()));
}

inline std::string text(const QString& value) {
    return value.toStdString();
}

}  // namespace morvane::batch_items
