#include <QFile>
#include <QImage>
#include <QImageReader>

#include "file_queue/file_queue.h"
#include "file_queue/jpeg_structure.h"

namespace morvane {

namespace {

// Decoding holds every pixel in memory (4 bytes each), so the size a header claims
// is checked before anything is decoded: a small file can claim a huge image. The
// budget passes the largest camera photographs (above 100 megapixels).
constexpr std::int64_t MAX_IMAGE_PIXELS = 200'000'000;
constexpr int DECODE_ALLOCATION_LIMIT_MB = static_cast<int>(MAX_IMAGE_PIXELS * 4 / (1024 * 1024)) + 1;

// Bytes that are not UTF-8 become U+FFFD, so that a message stays valid text.
std::string file_name_of(const ImageFile& image) {
    const std::u8string name = image.path.filename().u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(name.data()), static_cast<qsizetype>(name.size()))
        .toStdString();
}

}  // namespace

ImageValidation validate_image(const std::filesystem::path& path) {
    ImageFile image = inspect_image(path);
    const auto invalid = [&image] { return ImageFileError("Invalid image file: " + file_name_of(image)); };

    QFile file;
    if (!open_native(image.path, file)) throw invalid();
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(DECODE_ALLOCATION_LIMIT_MB);
    const std::string format = reader.format().toUpper().toStdString();
    const QSize claimed = reader.size();
    if (claimed.isValid() &&
        static_cast<std::int64_t>(claimed.width()) * claimed.height() > MAX_IMAGE_PIXELS) {
        throw ImageFileError("Image too large: " + file_name_of(image) + " (" +
                             std::to_string(claimed.width()) + "x" + std::to_string(claimed.height()) +
                             " pixels, at most " + std::to_string(MAX_IMAGE_PIXELS / 1'000'000) +
                             " megapixels)");
    }
    const QImage decoded = reader.read();
    if (decoded.isNull()) throw invalid();
    if (format == "JPEG" && !jpeg_stream_is_complete(file)) throw invalid();

    const int width = decoded.width();
    const int height = decoded.height();
    if (width <= 0 || height <= 0)
        throw ImageFileError("Image dimensions are invalid: " + file_name_of(image));
    return ImageValidation{std::move(image), format, width, height};
}

}  // namespace morvane
