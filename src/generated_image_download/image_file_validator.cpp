#include "generated_image_download/image_file_validator.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <system_error>

#include "generated_image_download/download_files.h"
#include "generated_image_download/image_integrity.h"
#include "generated_image_download/path_text.h"

namespace morvane::collector {
namespace {

std::string upper(std::string text) {
    // Taking unsigned char keeps bytes above 127 from turning negative; only ASCII letters change,
    // whatever the locale.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return text;
}

// The decoder reads the format from the content: temporary files end in ".part".
class Decoder {
  public:
    explicit Decoder(const std::filesystem::path& path) : _reader(to_qt(path)) {
        _reader.setDecideFormatFromContent(true);
    }

    /// The decoder's lower-case format name, or throws with the decoder's text.
    std::string open() {
        if (!_reader.canRead()) throw ImageValidationError(_reader.errorString().toStdString());
        return _reader.format().toLower().toStdString();
    }

    QImage load() {
        QImage image = _reader.read();
        if (image.isNull()) throw ImageValidationError(_reader.errorString().toStdString());
        return image;
    }

  private:
    QImageReader _reader;
};

// Integrity without decoding pixels: the decoder knows the format and the file's
// structure runs exactly to its end marker. Bytes after the image's end are
// refused, not cut off: the result is always the very file the page served.
std::string verify(const std::filesystem::path& path) {
    QFile file(to_qt(path));
    if (!file.open(QIODevice::ReadOnly)) throw ImageValidationError(file.errorString().toStdString());
    const qint64 size = file.size();
    check_download_size(size);
    const std::string format = Decoder(path).open();
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    if (mapped == nullptr) throw ImageValidationError("Image file cannot be read");
    const std::optional<std::size_t> end =
        image_end(format, {reinterpret_cast<const std::byte*>(mapped), static_cast<std::size_t>(size)});
    file.unmap(const_cast<uchar*>(mapped));
    if (!end) throw ImageValidationError("Image file is truncated");
    if (const auto trailing = static_cast<std::size_t>(size) - *end; trailing > 0)
        throw ImageValidationError("Image file has " + std::to_string(trailing) +
                                   " bytes after the end of the image");
    return format;
}

bool non_empty_regular_file(const std::filesystem::path& path) {
    // The error_code overloads turn a file system failure into false, which validate reports as a
    // missing or empty file instead of letting a filesystem_error escape.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || error) return false;
    const auto size = std::filesystem::file_size(path, error);
    return !error && size > 0;
}

}  // namespace

void check_download_size(std::int64_t size) {
    if (size <= MAX_DOWNLOAD_BYTES) return;
    throw ImageValidationError("Downloaded file is too large for a generated image: " + std::to_string(size) +
                               " bytes, more than " + std::to_string(MAX_DOWNLOAD_BYTES));
}

ImageFileValidator::ImageFileValidator(int minimum_size) : _minimum_size(std::max(1, minimum_size)) {}

ValidatedImage ImageFileValidator::validate(const std::filesystem::path& path) const {
    if (!non_empty_regular_file(path)) throw ImageValidationError("Downloaded file is missing or empty");
    verify(path);
    // A fresh decoder is needed because verify keeps its own and hands back only the format name.
    Decoder decoder(path);
    const std::string format = upper(decoder.open());
    const QImage image = decoder.load();
    // Called only for its exception: a format the decoder can read but FORMAT_EXTENSIONS lacks is
    // refused here, and the returned extension is dropped.
    extension(format);
    // Either side alone can fail the image: with a minimum of 256, 256x256 passes and 1000x255
    // does not.
    if (image.width() < _minimum_size || image.height() < _minimum_size) {
        const std::string minimum = std::to_string(_minimum_size);
        throw ImageValidationError("Image is smaller than " + minimum + "x" + minimum);
    }
    return {format, image.width(), image.height()};
}

std::string ImageFileValidator::extension(std::string_view format) {
    const std::string name = upper(std::string(format));
    const auto found = std::find_if(FORMAT_EXTENSIONS.begin(), FORMAT_EXTENSIONS.end(),
                                    [&](const FormatExtension& entry) { return entry.format == name; });
    if (found == FORMAT_EXTENSIONS.end()) throw ImageValidationError("Unsupported image format: " + name);
    return std::string(found->extension);
}

// Neither the pixels, the accepted formats nor a minimum size are checked, so a file that gets
// true here can still be refused by validate.
bool decoder_can_verify(const std::filesystem::path& path) {
    try {
        verify(path);
        return true;
    } catch (const ImageValidationError&) {
        return false;
    }
}

}  // namespace morvane::collector
