#pragma once
// The photographs of the input folder: which files qualify, their content
// identity, validation before a photograph is sent, and the folder scan.

#include <array>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"

class QFile;

namespace morvane {

/// Extensions (compared in lower case) of the files that count as photographs.
inline constexpr std::array<std::string_view, 4> SUPPORTED_EXTENSIONS = {".jpg", ".jpeg", ".png", ".webp"};

/// Bytes read at a time while hashing, so memory does not grow with the file.
inline constexpr std::size_t HASH_CHUNK_SIZE = 1048576;

/// A photograph that cannot be used. what() is the complete user-facing text,
/// for example "Image file is empty: photo.jpg".
class ImageFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// The path does not name an existing regular file.
class ImageFileNotFoundError : public ImageFileError {
  public:
    explicit ImageFileNotFoundError(std::filesystem::path path);
    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _path;
};

/// Opens `file` read-only on `path` by its native name, so that a name that is not
/// valid UTF-8 opens too (a QFile given the path converts it to text first).
bool open_native(const std::filesystem::path& path, QFile& file);

/// The extension of a photograph's own prompt file, which is never a photograph itself.
inline const std::filesystem::path PROMPT_FILE_EXTENSION = ".txt";

/// The prompt file of a photograph: beside it, with its stem ("b_market.png" ->
/// "b_market.txt").
std::filesystem::path prompt_file_of(const std::filesystem::path& photograph);

/// Whether the file name's last extension is supported (case-insensitive).
bool has_supported_extension(const std::filesystem::path& path);

/// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, read in
/// HASH_CHUNK_SIZE chunks. Throws ImageFileNotFoundError when the file cannot
/// be opened because it is gone, ImageFileError for any other read failure.
std::string calculate_sha256(const std::filesystem::path& path);

/// The identity of one photograph. Throws ImageFileError for an unsupported
/// extension or an empty file and ImageFileNotFoundError for a missing path.
ImageFile inspect_image(const std::filesystem::path& path);

/// Whether the file at `path` holds the bytes `image` was inspected with (same size and
/// SHA-256): a file replaced under the same name since then does not. Throws as
/// calculate_sha256 when the file cannot be read.
bool holds_content(const std::filesystem::path& path, const ImageFile& image);

/// inspect_image plus a full decode: format name (upper case), width and height.
/// A file the decoder cannot read completely, whatever its extension says,
/// fails with "Invalid image file: " and its name.
ImageValidation validate_image(const std::filesystem::path& path);

/// A file of the input folder that a scan could not inspect, and why.
struct LeftOutFile {
    std::filesystem::path path;
    std::string reason;  ///< the inspection's failure text, e.g. "Image file is empty: a.jpg"

    bool operator==(const LeftOutFile&) const = default;
};

/// What one scan of the input folder found.
struct InputScan {
    std::vector<ImageFile> files;
    /// Files that were empty, unreadable or gone while they were inspected (one still
    /// being copied, say), whose name is no valid text, or whose content an earlier file
    /// of the scan has ("same content as a.jpg"), in scan order. Each is looked at again
    /// by the next scan.
    std::vector<LeftOutFile> left_out;
};

/// The supported files directly inside `folder`, sorted by lower-cased name,
/// each content (size, SHA-256) listed once under the first name and its copies
/// left out naming it. A missing folder gives an empty scan; a file that cannot be
/// inspected is left out with its reason and does not keep the others from the
/// list. Throws when the folder itself cannot be read.
InputScan scan_input_folder(const std::filesystem::path& folder);

/// The files of scan_input_folder.
std::vector<ImageFile> scan_input_directory(const std::filesystem::path& folder);

/// The input folder whose photographs the window lists.
class FileQueue {
  public:
    explicit FileQueue(std::filesystem::path input_dir);

    const std::filesystem::path& input_dir() const { return _input_dir; }

    /// scan_input_folder of the input folder.
    InputScan refresh() const;

  private:
    std::filesystem::path _input_dir;
};

}  // namespace morvane
