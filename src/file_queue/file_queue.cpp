/*
 * Turns a folder into a sorted list of photographs, each identified by its size and SHA-256. A
 * scan first filters the entries by file type and extension and sorts them, then inspects them one
 * by one: the path is made absolute, the file's status is read and its bytes are hashed. A file
 * that fails inspection or repeats earlier content goes to the left-out list with a reason, so one
 * bad file does not end the scan. Nothing is cached between calls, so each refresh reads and
 * hashes the photographs again.
 */
#include "file_queue/file_queue.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include "file_queue/sha256.h"
#include "platform/file_names.h"
#include "platform/file_status.h"
#include "platform/folder_entries.h"
#include "platform/platform.h"

namespace morvane {

namespace {

// A file name for a message: what is not text in it becomes U+FFFD, so that
// every text built from it stays valid wherever it goes.
std::string shown(const std::filesystem::path& path) {
    return platform::name_text(path);
}

struct HashedContent {
    std::string sha256;
    std::int64_t size = 0;
};

// Changes only A to Z, whatever the locale, so ".JPG" becomes ".jpg" and the bytes of non-ASCII
// characters stay as they are.
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The floating-point duration keeps the fraction: 1500000000 ns gives 1.5 s.
double seconds_since_epoch(std::int64_t nanoseconds) {
    return std::chrono::duration<double>(std::chrono::nanoseconds(nanoseconds)).count();
}

// Holds the lower-cased name beside the path, so that sorting does not convert names again at each
// comparison.
struct NamedFile {
    QString sort_key;
    std::filesystem::path path;
};

}  // namespace

// The base class is initialised before the member, so the message is built while `path` still
// holds its value; the move comes after.
ImageFileNotFoundError::ImageFileNotFoundError(std::filesystem::path path)
    : ImageFileError("File not found: " + shown(path)), _path(std::move(path)) {}

std::filesystem::path prompt_file_of(const std::filesystem::path& photograph) {
    std::filesystem::path prompt = photograph;
    // Only the last extension is replaced: "a.b.png" gives "a.b.txt".
    prompt.replace_extension(PROMPT_FILE_EXTENSION);
    return prompt;
}

bool has_supported_extension(const std::filesystem::path& path) {
    const std::string extension = lower_ascii(shown(path.extension()));
    return std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), extension) !=
           SUPPORTED_EXTENSIONS.end();
}

bool open_native(const std::filesystem::path& path, QFile& file) {
    const int descriptor = platform::open_for_reading(path);
    if (descriptor < 0) return false;
    // From a successful open on, `file` owns the descriptor and closes it; until then it belongs
    // to this function, which closes it on failure.
    if (file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return true;
    platform::close_descriptor(descriptor);
    return false;
}

namespace {

// The digest and the byte count of one read, so that both describe the same bytes
// even while another program is still writing the file.
HashedContent hash_content(const std::filesystem::path& path) {
    QFile file;
    if (!open_native(path, file)) {
        // The open gives no reason for its failure, so a second look at the path chooses between
        // the two errors.
        std::error_code error;
        if (!std::filesystem::exists(path, error)) throw ImageFileNotFoundError(path);
        throw ImageFileError("Cannot read image file: " + shown(path));
    }
    Sha256 hash;
    std::vector<char> chunk(HASH_CHUNK_SIZE);
    std::int64_t total = 0;
    for (;;) {
        const qint64 count = file.read(chunk.data(), static_cast<qint64>(chunk.size()));
        // A negative count is a read error and must be caught before the cast below, which would
        // turn it into a huge size; zero is the end of the file.
        if (count < 0)
            throw ImageFileError("Cannot read image file: " + shown(path) + ": " +
                                 file.errorString().toStdString());
        if (count == 0) break;
        hash.add(chunk.data(), static_cast<std::size_t>(count));
        total += count;
    }
    return {hash.hex_digest(), total};
}

}  // namespace

std::string calculate_sha256(const std::filesystem::path& path) {
    return hash_content(path).sha256;
}

ImageFile inspect_image(const std::filesystem::path& path) {
    // An absolute path keeps naming the same file if the working directory changes later.
    const std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
    if (!has_supported_extension(absolute))
        throw ImageFileError("Unsupported image extension: " + shown(absolute.extension()));

    // Links are followed, so a link to a regular file qualifies, while a folder named "a.jpg" is
    // reported as not found.
    const auto status = platform::read_file_status(absolute, platform::Links::Followed);
    if (!status || !status->regular) throw ImageFileNotFoundError(absolute);
    HashedContent content = hash_content(absolute);
    // The size is the number of bytes hashed, not the one in the file's status, so size and digest
    // belong together.
    if (content.size == 0) throw ImageFileError("Image file is empty: " + shown(absolute.filename()));

    return ImageFile{absolute, content.size, seconds_since_epoch(status->modified_ns),
                     std::move(content.sha256)};
}

bool holds_content(const std::filesystem::path& path, const ImageFile& image) {
    const HashedContent content = hash_content(path);
    return content.size == image.size && content.sha256 == image.sha256;
}

InputScan scan_input_folder(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return {};

    std::vector<NamedFile> candidates;
    for (const std::filesystem::path& entry : platform::folder_entries(folder)) {
        std::error_code error;
        // With an error code, a file that vanished since the listing is skipped instead of
        // throwing. Entries dropped here, such as prompt files, do not appear among the left-out
        // files.
        if (!std::filesystem::is_regular_file(entry, error) || !has_supported_extension(entry)) continue;
        candidates.push_back({QString::fromStdString(shown(entry.filename())).toLower(), entry});
    }
    // Names equal in lower case (possible on case-sensitive systems) keep a fixed order.
    std::sort(candidates.begin(), candidates.end(), [](const NamedFile& a, const NamedFile& b) {
        // "A.jpg" and "a.jpg" share the key "a.jpg", so the path decides between them.
        return std::tie(a.sort_key, a.path) < std::tie(b.sort_key, b.path);
    });

    InputScan scan;
    // Each content runs once, under the first name; the copies are named with it.
    std::map<std::pair<std::int64_t, std::string>, std::filesystem::path> first_of_content;
    for (const NamedFile& candidate : candidates) {
        // A name that is no text cannot be named to the page, the database or the user.
        if (!platform::is_unicode_name(candidate.path.filename())) {
            scan.left_out.push_back({candidate.path, "Image file name is not valid Unicode: " +
                                                         shown(candidate.path.filename())});
            continue;
        }
        try {
            ImageFile image = inspect_image(candidate.path);
            // An existing key is left untouched and `first` then points to the earlier file: if
            // a.jpg and b.jpg hold the same bytes, b.jpg is left out as "same content as a.jpg".
            const auto [first, added] = first_of_content.try_emplace({image.size, image.sha256}, image.path);
            if (added) {
                scan.files.push_back(std::move(image));
            } else {
                scan.left_out.push_back(
                    {candidate.path, "same content as " + shown(first->second.filename())});
            }
        } catch (const ImageFileError& failure) {
            // Also receives ImageFileNotFoundError, which derives from ImageFileError; exceptions
            // of other types end the scan.
            scan.left_out.push_back({candidate.path, failure.what()});
        }
    }
    return scan;
}

std::vector<ImageFile> scan_input_directory(const std::filesystem::path& folder) {
    return scan_input_folder(folder).files;
}

FileQueue::FileQueue(std::filesystem::path input_dir) : _input_dir(std::move(input_dir)) {}

InputScan FileQueue::refresh() const {
    return scan_input_folder(_input_dir);
}

}  // namespace morvane
