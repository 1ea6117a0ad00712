/*
 * Builds the inputs and readbacks that the collector's tests share: encoded pictures, files on
 * disk, folder listings and download records. Bytes from the image helpers go through write_file
 * to disk, and read_file and entry_names return what a test left there. Encoding, opening and
 * writing failures throw std::runtime_error, so a broken setup stops the test instead of feeding
 * it empty data.
 */
#include "test_files.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace morvane::collector::testing {

QByteArray encoded_image(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The modulo keeps each channel within QColor's 0 to 255 while neighbouring pixels still
    // differ: at x = 7 red is 259 % 256 = 3.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixelColor(x, y, QColor((x * 37) % 256, (y * 53) % 256, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format)) throw std::runtime_error(std::string("cannot encode ") + format);
    return bytes;
}

QByteArray gif_image() {
    static const unsigned char bytes[] = {'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80,
                                          0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                                          0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                          0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

fs::path write_file(const fs::path& path, const QByteArray& bytes) {
    fs::create_directories(path.parent_path());
    QFile file(QString::fromStdString(path.string()));
    // A short write counts as a failure too, so a truncated file never reaches a test.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

QByteArray read_file(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.string());
    return file.readAll();
}

std::vector<std::string> entry_names(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so sorting is what lets tests compare against a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

void age_file(const fs::path& path, int seconds) {
    // The shift starts from the file's present stamp, not from now, so repeated calls add up.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(seconds));
}

std::shared_ptr<cdp::Download> recorded_download(const std::string& suggested_filename, std::int64_t bytes,
                                                 cdp::Download::State state,
                                                 const std::filesystem::path& local_path,
                                                 const std::string& guid) {
    // The empty weak_ptr can never be locked, so the record has no connection behind it.
    auto download = std::make_shared<cdp::Download>(
        std::weak_ptr<cdp::Connection>(), guid, "http://127.0.0.1/download", suggested_filename, local_path);
    // One count fills both byte arguments; a negative value would wrap to a huge unsigned number.
    download->update(state, static_cast<std::uint64_t>(bytes), static_cast<std::uint64_t>(bytes));
    return download;
}

}  // namespace morvane::collector::testing
