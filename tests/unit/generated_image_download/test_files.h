#pragma once
// Real image and data files for the collector's tests, written into temporary folders.

#include <QByteArray>
#include <QImage>
#include <filesystem>
#include <string>

namespace morvane::collector::testing {

/// Encoded bytes of a `width` × `height` image in a format Qt writes ("PNG", "JPEG", "BMP", "TIFF", "WEBP").
QByteArray encoded_image(const char* format, int width = 8, int height = 6);

/// A complete 1 × 1 GIF (Qt reads GIF but does not write it).
QByteArray gif_image();

/// Writes `bytes` to `path` (parents created) and returns the path.
std::filesystem::path write_file(const std::filesystem::path& path, const QByteArray& bytes);

QByteArray read_file(const std::filesystem::path& path);

/// Names of the entries of a folder, sorted.
std::vector<std::string> entry_names(const std::filesystem::path& directory);

/// Sets the file's modification time `seconds` into the past, so a rewrite is seen as a change.
void age_file(const std::filesystem::path& path, int seconds);

}  // namespace morvane::collector::testing
