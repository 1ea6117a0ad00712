#include <QFile>
#include <QImage>
#include <QImageReader>

#include "file_queue/file_queue.h"
#include "file_queue/jpeg_structure.h"

namespace morvane {

namespace {

// Qt refuses to decode images above 256 MB by default, which a 100-megapixel
// photograph exceeds; this still stops a small file that claims a huge size.
constexpr int DECODE_ALLOCATION_LIMIT_MB = 1024;

std::string file_name_of(const ImageFile& image) {
    const std::u8string name = image.path.filename().u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace

ImageValidation validate_image(const std::filesystem::path& path) {
    ImageFile image = inspect_image(path);
    const auto invalid = [&image] { return ImageFileError("Invalid image file: " + file_name_of(image)); };

    QFile file(image.path);
    if (!file.open(QIODevice::ReadOnly)) throw invalid();
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(DECODE_ALLOCATION_LIMIT_MB);
    const std::string format = reader.format().toUpper().toStdString();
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
