#pragma once
// Decides whether a downloaded file is a complete image of an accepted format.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane::collector {

/// A file that is missing, empty, broken, of a refused format or too small.
class ImageValidationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// No generated image comes near this size; a download above it is refused unread,
/// so a huge file never fills the output folder or the decoder's memory.
inline constexpr std::int64_t MAX_DOWNLOAD_BYTES = 100LL * 1024 * 1024;

/// Throws ImageValidationError, saying why, for a download of more than MAX_DOWNLOAD_BYTES.
void check_download_size(std::int64_t size);

/// What validation learnt of an accepted image.
struct ValidatedImage {
    std::string format;  ///< upper case, a key of FORMAT_EXTENSIONS
    int width = 0;
    int height = 0;
};

/// Checks the size bound and integrity (the image's structure runs exactly to the
/// end of the file), decodes fully and accepts only the formats of
/// FORMAT_EXTENSIONS at a minimum pixel size.
class ImageFileValidator {
  public:
    /// `minimum_size` is the least width and height in pixels; values below 1 count as 1.
    explicit ImageFileValidator(int minimum_size = 1);

    int minimum_size() const { return _minimum_size; }

    /// The image's format and size; throws ImageValidationError with the reason otherwise.
    ValidatedImage validate(const std::filesystem::path& path) const;

    /// The result extension of a format name (any case); throws ImageValidationError
    /// "Unsupported image format: <name>" for a format outside FORMAT_EXTENSIONS.
    static std::string extension(std::string_view format);

  private:
    int _minimum_size;
};

/// Whether the file is within the size bound, the decoder knows its format (any
/// format, not only the accepted ones) and it passes the integrity check. Never throws.
bool decoder_can_verify(const std::filesystem::path& path);

}  // namespace morvane::collector
