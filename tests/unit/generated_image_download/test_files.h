#pragma once
// Real image and data files for the collector's tests, written into temporary folders.

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "cdp/download.h"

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

/// A download as the driver records it, without a browser behind it: announced as
/// `suggested_filename` with the id `guid`, in `state` with `bytes` written, and
/// expected by the driver at `local_path` (empty: the browser put it elsewhere).
std::shared_ptr<cdp::Download> recorded_download(const std::string& suggested_filename, std::int64_t bytes,
                                                 cdp::Download::State state = cdp::Download::State::COMPLETED,
                                                 const std::filesystem::path& local_path = {},
                                                 const std::string& guid = "5f0c2d7e-guid");

/// Sets the file's modification time `seconds` into the past, so a rewrite is seen as a change.
void age_file(const std::filesystem::path& path, int seconds);

}  // namespace morvane::collector::testing
