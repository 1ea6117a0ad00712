/*
 * Exercises the path from a folder on disk to a list of usable photographs: hashing, inspecting
 * one file, validating its content, and scanning a whole folder. Most tests write small files into
 * a temporary folder, call one entry point and compare the result with values worked out
 * separately through Qt. Inspection looks at the name, the presence and the size of a file, so
 * plain text named .jpg passes there and fails only in validation, which decodes it. Scans build
 * on inspection: a file it refuses is left out with the reason, and repeated content is listed
 * once. Several tests therefore use three-letter strings as photographs.
 */
#include "file_queue/file_queue.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file_queue/jpeg_structure.h"
#include "path_text/path_text.h"
#include "platform/file_names.h"
#include "support/file_times.h"
#include "support/native_path.h"

namespace morvane {

/// Readable left-out files in test failures.
inline void PrintTo(const LeftOutFile& file, std::ostream* out) {
    *out << file.path << ": " << file.reason;
}

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so each test starts with an empty folder
// of its own, and QTemporaryDir deletes it when the fixture is destroyed.
class FileQueueTest : public ::testing::Test {
  protected:
    // In the system's own spelling (backslashes on Windows), as the scan reports paths.
    fs::path dir() const { return morvane::test::native_path(_dir.path()); }

    // Replaces an existing file of that name, since WriteOnly truncates, which lets a test change
    // a file between two scans. The file is closed when the QFile goes out of scope, so the bytes
    // are on disk before the caller uses the path. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    fs::path write_bytes(const std::string& name, const QByteArray& bytes) const {
        const fs::path path = dir() / name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    // A real, decodable photograph with some detail so that it does not compress to nothing.
    static QByteArray encoded_image(const char* format, int width = 64, int height = 48,
                                    bool progressive = false) {
        QImage image(width, height, QImage::Format_RGB32);
        // The pattern is fixed, so the same arguments give the same bytes in each call. Pixel (7,
        // 5), for example, gets red 259 % 256 = 3, green 265 % 256 = 9 and blue 35.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb((x * 37) % 256, (y * 53) % 256, (x * y) % 256));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        // Matters for JPEG, where it spreads the picture over several scans; the PNG and WebP
        // cases leave it false.
        writer.setProgressiveScanWrite(progressive);
        EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
        return bytes;
    }

    // Turns the expected exception into its message so that a test can compare the whole text.
    // Only ImageFileError and types derived from it are caught: another exception escapes and
    // fails the test. The marker returned when nothing is thrown equals no expected message, so a
    // missing failure shows up as a readable mismatch.
    static std::string failure_text(const std::function<void()>& action) {
        try {
            action();
        } catch (const ImageFileError& failure) {
            return failure.what();
        }
        return "<no failure>";
    }

    QTemporaryDir _dir;
};

// Hashes the content in one call from memory, without files or chunks, and gives lower-case hex as
// the code under test must.
std::string reference_sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

TEST_F(FileQueueTest, Sha256MatchesAnIndependentImplementationAcrossChunkBoundaries) {
    // Two full chunks and a tail of three bytes, so the last read is a short one. The bytes may
    // start uninitialised because the next loop sets each of them.
    QByteArray large(static_cast<qsizetype>(2 * HASH_CHUNK_SIZE + 3), Qt::Uninitialized);
    // With i * 131 alone the pattern would repeat after 256 bytes. Adding i / 7 stretches that to
    // 896, since 896 * 131 + 128 = 117504 = 459 * 256, which makes swapped or repeated chunks
    // easier to notice.
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    // The lengths that matter to a chunked reader: nothing at all, less than a chunk, exactly one
    // chunk (where the next read finds no more bytes), and several chunks with a remainder.
    const std::vector<QByteArray> contents = {
        QByteArray(), QByteArray("abc"), QByteArray(static_cast<qsizetype>(HASH_CHUNK_SIZE), 'x'), large};
    // The well-known digest of "abc" stands as a literal, so this check does not depend on Qt's
    // hash being right.
    EXPECT_EQ(calculate_sha256(write_bytes("abc.bin", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    for (const QByteArray& content : contents)
        EXPECT_EQ(calculate_sha256(write_bytes("data.bin", content)), reference_sha256(content))
            << content.size();
    EXPECT_THROW(calculate_sha256(dir() / "missing.jpg"), ImageFileNotFoundError);
}

// A photograph being read (hashed, or decoded for a preview) never keeps it from being
// moved or removed: on Windows a file opened without delete sharing refuses both.
TEST_F(FileQueueTest, APhotographOpenForReadingCanBeMovedAndRemoved) {
    // Plain text is enough here: opening a file does not look at what it holds.
    const fs::path photo = write_bytes("open.jpg", "still readable");
    QFile file;
    ASSERT_TRUE(open_native(photo, file));
    const fs::path moved = dir() / "moved.jpg";
    std::error_code error;
    fs::rename(photo, moved, error);
    EXPECT_FALSE(error) << error.message();
    // The open handle belongs to the file and not to its name, so reading goes on after the
    // rename.
    EXPECT_EQ(file.readAll(), QByteArray("still readable"));
    QFile second;
    ASSERT_TRUE(open_native(moved, second));
    // Only the first handle is closed. The second stays open through the removal below, which is
    // what makes it a test of removing a file in use.
    file.close();
    EXPECT_TRUE(fs::remove(moved, error)) << error.message();
}

TEST_F(FileQueueTest, InspectGivesAbsoluteNormalisedIdentity) {
    const QByteArray bytes = encoded_image("JPEG");
    write_bytes("photo.jpg", bytes);
    // The folder has to exist because a system may walk "sub/.." step by step, and would then fail
    // on a missing "sub".
    fs::create_directory(dir() / "sub");
    const ImageFile image = inspect_image(dir() / "sub" / ".." / "." / "photo.jpg");

    EXPECT_EQ(image.path, dir() / "photo.jpg");
    EXPECT_EQ(image.size, bytes.size());
    EXPECT_EQ(image.sha256, reference_sha256(bytes));
    const QFileInfo info(path_text::to_qstring(dir() / "photo.jpg"));
    // Qt reports whole milliseconds while the file system may keep finer time, so the two can
    // differ by a rounding step; two milliseconds cover that.
    EXPECT_NEAR(image.modified_time, info.lastModified().toMSecsSinceEpoch() / 1000.0, 0.002);

    // The current folder belongs to the whole process. It is put back right after the one call
    // that needs it, before the comparison, so that later tests are not affected and the temporary
    // folder can be removed, which Windows refuses for a current folder.
    const fs::path previous = fs::current_path();
    fs::current_path(dir());
    const ImageFile relative = inspect_image("photo.jpg");
    fs::current_path(previous);
    EXPECT_EQ(relative, image);

    // The time keeps its fraction of a second.
    ASSERT_TRUE(morvane::test::set_modified_time_ms(dir() / "photo.jpg", 1767225600789));
    // A double near 1.77e9 moves in steps of about 2.4e-7, so a tolerance of 1e-6 is close to the
    // finest that can be asked. A time cut to whole seconds would be off by 0.789.
    EXPECT_NEAR(inspect_image(dir() / "photo.jpg").modified_time, 1767225600.789, 1e-6);
}

TEST_F(FileQueueTest, InspectRejectsWhatIsNoUsablePhotograph) {
    write_bytes("notes.txt", "text");
    write_bytes("README", "text");
    write_bytes("archive.jpg.bak", "text");
    write_bytes("empty.jpg", QByteArray());
    // A folder with a photograph's extension passes the check of the name and must then be refused
    // because it is not a regular file. It is reported like a missing one.
    fs::create_directory(dir() / "folder.jpg");

    // The message repeats the last extension as it was typed, so ".TXT" keeps its capitals and
    // "archive.jpg.bak" counts as ".bak". Without an extension the text ends after the colon and
    // the space. An empty file is named by its file name alone, a missing one by its full path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"notes.txt", "Unsupported image extension: .txt"},
        {"README", "Unsupported image extension: "},
        {"archive.jpg.bak", "Unsupported image extension: .bak"},
        // The extension is checked before the file is looked at.
        {"missing.TXT", "Unsupported image extension: .TXT"},
        {"empty.jpg", "Image file is empty: empty.jpg"},
        {"missing.jpg", "File not found: " + path_text::to_utf8(dir() / "missing.jpg")},
        {"folder.jpg", "File not found: " + path_text::to_utf8(dir() / "folder.jpg")},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(failure_text([&] { inspect_image(dir() / name); }), expected) << name;
    // The message check above catches the base type; this one makes sure that callers can tell a
    // missing file from a bad one by the exception's type.
    EXPECT_THROW(inspect_image(dir() / "missing.jpg"), ImageFileNotFoundError);
}

TEST_F(FileQueueTest, ValidateNamesTheFormatTheContentHas) {
    struct Case {
        std::string name;
        const char* writer_format;
        std::string expected_format;
    };
    // In the last two cases name and content disagree: the extension only has to be a supported
    // one, in either letter case, and the reported format follows the bytes.
    const std::vector<Case> cases = {
        {"photo.jpg", "JPEG", "JPEG"},        {"photo.jpeg", "JPEG", "JPEG"},
        {"photo.png", "PNG", "PNG"},          {"photo.webp", "WEBP", "WEBP"},
        {"jpeg_content.PNG", "JPEG", "JPEG"}, {"png_content.jpg", "PNG", "PNG"},
    };
    for (const Case& c : cases) {
        // The sides differ on purpose: with a square picture, width and height swapped by mistake
        // would go unseen.
        const fs::path path = write_bytes(c.name, encoded_image(c.writer_format, 64, 48));
        const ImageValidation validation = validate_image(path);
        EXPECT_EQ(validation.format, c.expected_format) << c.name;
        EXPECT_EQ(validation.width, 64) << c.name;
        EXPECT_EQ(validation.height, 48) << c.name;
        EXPECT_EQ(validation.image, inspect_image(path)) << c.name;
    }
}

TEST_F(FileQueueTest, ValidateRejectsDamagedAndFakePhotographs) {
    const QByteArray jpeg = encoded_image("JPEG", 320, 240);
    const QByteArray progressive = encoded_image("JPEG", 320, 240, true);
    const QByteArray png = encoded_image("PNG", 320, 240);
    const QByteArray webp = encoded_image("WEBP", 320, 240);
    // An application segment whose payload holds an end-of-image marker, as an
    // embedded thumbnail does: only a real parse tells it from the stream's end.
    const QByteArray thumbnail_segment = QByteArray::fromHex("ffe10006") + QByteArray::fromHex("0102ffd9");
    // The segment's length 0006 counts its own two bytes, leaving four bytes of payload, 01 02 ff
    // d9. It is inserted right behind the two-byte start marker, where application segments
    // belong, and the rest of the photograph follows unchanged.
    const QByteArray jpeg_with_thumbnail = jpeg.left(2) + thumbnail_segment + jpeg.mid(2);

    // The names carry supported extensions, so only the content can cause the refusal. The file
    // without an end marker loses just its last two bytes and keeps its picture data, so a decoder
    // that tolerates a missing end is not enough to refuse it.
    const std::vector<std::pair<std::string, QByteArray>> damaged = {
        {"text.jpg", "this is not a photograph"},
        {"random.png", QByteArray(4096, '\x5a')},
        {"half.jpg", jpeg.left(jpeg.size() / 2)},
        {"no_end_marker.jpg", jpeg.left(jpeg.size() - 2)},
        {"half_progressive.jpg", progressive.left(progressive.size() / 2)},
        {"half_thumbnail.jpg", jpeg_with_thumbnail.left(jpeg_with_thumbnail.size() / 2)},
        {"header_only.jpg", jpeg.left(200)},
        {"half.png", png.left(png.size() / 2)},
        {"half.webp", webp.left(webp.size() / 2)},
        {"webp_header.webp", webp.left(30)},
    };
    for (const auto& [name, bytes] : damaged) {
        const fs::path path = write_bytes(name, bytes);
        EXPECT_EQ(failure_text([&] { validate_image(path); }), "Invalid image file: " + name) << name;
    }

    write_bytes("empty.png", QByteArray());
    EXPECT_EQ(failure_text([&] { validate_image(dir() / "empty.png"); }), "Image file is empty: empty.png");
    // The bytes are a perfectly good PNG: the extension alone is the reason for the refusal.
    write_bytes("notes.txt", png);
    EXPECT_EQ(failure_text([&] { validate_image(dir() / "notes.txt"); }),
              "Unsupported image extension: .txt");

    // The counterpart to the damaged files: a check of the stream's end that is too strict, for
    // instance one looking only at the last two bytes of the file, would refuse the photograph
    // with a trailer.
    const std::vector<std::pair<std::string, QByteArray>> intact = {
        {"progressive.jpg", progressive},
        {"thumbnail.jpg", jpeg_with_thumbnail},
        // Some cameras append data (a video, a trailer) after the JPEG stream.
        {"trailer.jpg", jpeg + QByteArray(10000, '\x11')},
    };
    for (const auto& [name, bytes] : intact)
        EXPECT_EQ(validate_image(write_bytes(name, bytes)).format, "JPEG") << name;
}

TEST(JpegStructure, FindsTheEndMarkerOnlyWhereTheStreamHasIt) {
    // Segments are walked by their lengths; inside scan data stuffed zeros and
    // restart markers are not the end, and neither is an end marker in a payload.
    const QByteArray soi = QByteArray::fromHex("ffd8");
    const QByteArray app_with_end_marker = QByteArray::fromHex(
        "ffe10006"
        "0102ffd9");
    const QByteArray restart_interval = QByteArray::fromHex(
        "ffdd0004"
        "0001");
    const QByteArray scan_header = QByteArray::fromHex(
        "ffda0008"
        "01010000003f00");
    // Holds the two things that look like markers inside a scan: ff00, a stuffed zero standing for
    // a plain ff byte (twice), and the restart markers ffd0 and ffd1. A reader has to step over
    // both kinds and go on.
    const QByteArray scan_data = QByteArray::fromHex("12ff0034ffd05678ffd19aff00bc");
    const QByteArray eoi = QByteArray::fromHex("ffd9");
    const QByteArray complete = soi + app_with_end_marker + restart_interval + scan_header + scan_data + eoi;
    // Two of the refused streams have impossible lengths. The length ff00 claims 65280 bytes where
    // five follow, and the length 0001 is smaller than the two bytes it occupies itself, so that
    // stream is refused although an end marker comes next. A lone end marker fails for want of a
    // start marker.
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {complete, true},
        {complete + "trailing data", true},
        // A second scan, as progressive files have, with fill bytes before its marker.
        {soi + scan_header + scan_data + QByteArray::fromHex("ffff") + scan_header + scan_data + eoi, true},
        {complete.left(complete.size() - 2), false},
        {soi + app_with_end_marker + restart_interval + scan_header + scan_data, false},
        {soi + app_with_end_marker, false},
        {soi + QByteArray::fromHex("ffe1ff00") + "short", false},
        {soi + QByteArray::fromHex("ffe10001") + eoi, false},
        {QByteArray::fromHex("ffd9"), false},
        {QByteArray(), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // QBuffer needs a pointer to a byte array it may change, and the cases are constant, so
        // each round works on a copy.
        QByteArray bytes = cases[i].first;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(jpeg_stream_is_complete(buffer), cases[i].second) << "case " << i;
    }
}

// Keeps the order of the scan, so comparing with a plain list checks the sorting along with the
// selection.
std::vector<std::string> names_of(const std::vector<ImageFile>& images) {
    std::vector<std::string> names;
    for (const ImageFile& image : images) names.push_back(image.path.filename().string());
    return names;
}

// The signature and header of a PNG claiming `width` × `height` pixels, and no pixels:
// what a decompression bomb shows before its few compressed bytes.
QByteArray png_header_claiming(quint32 width, quint32 height) {
    const auto big_endian = [](quint32 value) {
        QByteArray bytes(4, '\0');
        // Highest byte first, as PNG stores its numbers: 16000 is 0x3E80 and becomes 00 00 3e 80.
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
        return bytes;
    };
    // PNG decoders check this sum for the header chunk, so it has to be right for the claimed size
    // to be believed.
    const auto crc32 = [](const QByteArray& data) {
        quint32 crc = 0xFFFFFFFFu;
        for (const char c : data) {
            // The cast keeps bytes above 0x7f from being sign-extended, which would disturb the
            // upper bits of the sum.
            crc ^= static_cast<quint8>(c);
            // The bracket 0u - (crc & 1u) is a mask: all ones when the lowest bit is set, zero
            // otherwise, so the polynomial is applied only for a set bit.
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xFFFFFFFFu;
    };
    const auto chunk = [&](const QByteArray& type_and_data) {
        // The stored length counts the data without the four letters of the type, while the
        // checksum covers both. The header chunk has 17 bytes in all and so stores 13; IEND stores
        // 0.
        return big_endian(static_cast<quint32>(type_and_data.size() - 4)) + type_and_data +
               big_endian(crc32(type_and_data));
    };
    const QByteArray header =
        "IHDR" + big_endian(width) + big_endian(height) + QByteArray::fromHex("0802000000");
    // A few compressed rows, far fewer than the header claims.
    const QByteArray rows = qCompress(QByteArray(4096, '\0')).mid(4);
    // The compressed rows go in without the four bytes that qCompress puts in front of its output,
    // because a PNG data chunk holds the bare zlib stream.
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk(header) + chunk("IDAT" + rows) + chunk("IEND");
}

TEST_F(FileQueueTest, ValidateRefusesAnImageAboveThePixelBudgetBeforeDecodingIt) {
    // 16000 * 16000 is 256 million pixels, over the limit of 200 million; 10000 * 10000 is 100
    // million, under it. The messages show which check stopped each file: were the first one
    // decoded before its size was judged, its missing pixels would give "Invalid image file"
    // instead.
    EXPECT_EQ(
        failure_text([&] { validate_image(write_bytes("bomb.png", png_header_claiming(16000, 16000))); }),
        "Image too large: bomb.png (16000x16000 pixels, at most 200 megapixels)");
    // A photograph of 100 megapixels is within the budget: this one fails only for its missing pixels.
    EXPECT_EQ(
        failure_text([&] { validate_image(write_bytes("big.png", png_header_claiming(10000, 10000))); }),
        "Invalid image file: big.png");
}

TEST_F(FileQueueTest, ANameThatIsNotUtf8IsLeftOutWithItsReasonAndTheOthersAreScanned) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names are UTF-16 text: a name that is not valid UTF-8 cannot exist";
#endif
    const QByteArray png = encoded_image("PNG");
    const QByteArray jpeg = encoded_image("JPEG");
    write_bytes("a.png", png);
    // The extra byte makes this content differ from the badly named files below, which hold the
    // bare JPEG, so it cannot count as a copy of one of them.
    write_bytes("z.jpg", jpeg + "z");
    // Written by their native names: a Latin-1 "café.jpg", an overlong "/" and a lone continuation byte.
    const std::vector<std::string> names = {"caf\xe9.jpg", "slash\xc0\xaf.jpg", "\x80.png"};
    for (const std::string& name : names) {
        // A std::ofstream passes the bytes of the name to the system as they are, while QFile
        // would take it through a QString, which cannot hold them.
        std::ofstream(dir() / name, std::ios::binary)
            << std::string(jpeg.constData(), static_cast<std::size_t>(jpeg.size()));
    }

    // The files left out are expected in the order of their names too: "c", then "s", then the
    // byte 0x80. Each stray byte becomes one replacement character, so the overlong slash gives
    // two.
    const InputScan scan = scan_input_folder(dir());
    EXPECT_EQ(names_of(scan.files), (std::vector<std::string>{"a.png", "z.jpg"}));
    // Where the name must be shown, its stray bytes become replacement characters.
    EXPECT_EQ(scan.left_out,
              (std::vector<LeftOutFile>{
                  {dir() / names[0], "Image file name is not valid Unicode: caf\uFFFD.jpg"},
                  {dir() / names[1], "Image file name is not valid Unicode: slash\uFFFD\uFFFD.jpg"},
                  {dir() / names[2], "Image file name is not valid Unicode: \uFFFD.png"},
              }));
    // QTemporaryDir cannot remove names it cannot convert.
    for (const std::string& name : names) fs::remove(dir() / name);
}

TEST(UnicodeNameTest, ANameThatIsNoTextIsToldApartAndShownWithReplacementCharacters) {
#ifdef _WIN32
    // A lone surrogate: a name Windows takes but no Unicode text holds.
    const fs::path broken(std::wstring(L"caf") + wchar_t(0xD800) + L".jpg");
#else
    const fs::path broken("caf\xe9.jpg");
#endif
    EXPECT_FALSE(platform::is_unicode_name(broken));
    EXPECT_EQ(platform::name_text(broken), "caf\uFFFD.jpg");
    // The first name has a character beyond U+FFFF, which Windows stores as a surrogate pair: a
    // check that refused surrogates altogether, and not just lone ones, would fail here. An empty
    // name counts as valid text.
    for (const char* name : {"party \U0001F389 \uAC00.jpg", "plain.png", ""}) {
        EXPECT_TRUE(platform::is_unicode_name(path_text::from_utf8(name))) << name;
        EXPECT_EQ(platform::name_text(path_text::from_utf8(name)), name);
    }
}

TEST_F(FileQueueTest, HashAndSizeDescribeTheSameBytesWhileTheFileGrows) {
    // Three chunks make the hashing take several reads, which gives the writer time to append in
    // between.
    const fs::path path = write_bytes("growing.jpg", QByteArray(3 * HASH_CHUNK_SIZE, 'a'));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Each small write is flushed so that the file really grows on disk while it is being
        // read.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        while (!done) out.write("bbbbbbbbbbbbbbbb", 16).flush();
    });
    for (int round = 0; round < 10; ++round) {
        const ImageFile image = inspect_image(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The writer only appends, so the first image.size bytes stay as they were. Reading
        // exactly that many again gives the bytes that the hash must describe, however long the
        // file has become since.
        EXPECT_EQ(image.sha256, reference_sha256(file.read(image.size))) << "round " << round;
    }
    // The flag has to be set before the join, since the writer's loop ends only when it sees it.
    done = true;
    writer.join();
}

TEST_F(FileQueueTest, ScanListsSupportedFilesByLowerCaseNameOncePerContent) {
    write_bytes("B.JPG", "bbb");
    write_bytes("a.png", "aaa");
    write_bytes("c.webp", "ccc");
    write_bytes("d.jpeg", "ddd");
    write_bytes("a_copy_of_b.jpg", "bbb");  // sorts before B.JPG, so B.JPG is the duplicate
    write_bytes("z_copy_of_a.PNG", "aaa");
    write_bytes("same_size.jpg", "aab");  // same size as a.png, other content
    write_bytes("notes.txt", "text");
    write_bytes("noext", "text");
    // A folder with a photograph's extension, holding a copy of a.png. It must be neither listed
    // nor entered: had the scan gone inside, the copy would turn up among the files left out.
    fs::create_directories(dir() / "x.jpg");
    QFile::copy(QString::fromStdString((dir() / "a.png").string()),
                QString::fromStdString((dir() / "x.jpg" / "inner.jpg").string()));

    // In the expected order "a.png" comes before "a_copy_of_b.jpg" because a dot sorts before an
    // underscore. Unsupported names are passed over silently and do not appear among the files
    // left out below.
    const std::vector<ImageFile> images = scan_input_directory(dir());
    EXPECT_EQ(names_of(images),
              (std::vector<std::string>{"a.png", "a_copy_of_b.jpg", "c.webp", "d.jpeg", "same_size.jpg"}));
    for (const ImageFile& image : images) EXPECT_EQ(image, inspect_image(image.path));

    EXPECT_EQ(FileQueue(dir()).refresh().files, images);
    // Each copy is left out naming the photograph that runs in its place.
    EXPECT_EQ(FileQueue(dir()).refresh().left_out,
              (std::vector<LeftOutFile>{{dir() / "B.JPG", "same content as a_copy_of_b.jpg"},
                                        {dir() / "z_copy_of_a.PNG", "same content as a.png"}}));
    EXPECT_EQ(FileQueue(dir()).input_dir(), dir());
}

// By plain character codes "B" (0x42) would come before "a" (0x61), so this order needs the
// comparison in lower case.
TEST_F(FileQueueTest, ScanOrderIgnoresLetterCase) {
    write_bytes("B.JPG", "b");
    write_bytes("a.png", "a");
    write_bytes("c.webp", "c");
    EXPECT_EQ(names_of(scan_input_directory(dir())), (std::vector<std::string>{"a.png", "B.JPG", "c.webp"}));
}

TEST_F(FileQueueTest, ScanOfMissingFolderIsEmptyAndABadFileIsLeftOutWithItsReasonUntilTheNextScan) {
    // A folder that does not exist counts as one without photographs, unlike a path that leads to
    // a file, which throws.
    EXPECT_TRUE(scan_input_directory(dir() / "does_not_exist").empty());
    EXPECT_TRUE(FileQueue(dir() / "does_not_exist").refresh().files.empty());

    write_bytes("a.png", "aaa");
    const fs::path empty = write_bytes("empty.jpg", QByteArray());
    const fs::path unreadable = write_bytes("locked.png", "lll");
    fs::permissions(unreadable, fs::perms::none);
    write_bytes("z.png", "zzz");
    // Only a reader that the permissions hold back (not root) meets the unreadable file.
    const bool held_back = !QFile(QString::fromStdString(unreadable.string())).open(QIODevice::ReadOnly);
    std::vector<std::string> listed{"a.png", "locked.png", "z.png"};
    std::vector<LeftOutFile> left_out{{empty, "Image file is empty: empty.jpg"}};
    if (held_back) {
        // The expected lists follow what this system really does: the file moves from one list to
        // the other only where the probe above could not open it.
        std::erase(listed, "locked.png");
        left_out.push_back({unreadable, "Cannot read image file: " + unreadable.string()});
    }
    const InputScan scan = scan_input_folder(dir());
    EXPECT_EQ(names_of(scan.files), listed);
    EXPECT_EQ(scan.left_out, left_out);

    // Once the copy has arrived and the permission is back, the next scan lists both.
    write_bytes("empty.jpg", "eee");
    fs::permissions(unreadable, fs::perms::owner_all);
    const InputScan again = scan_input_folder(dir());
    EXPECT_EQ(names_of(again.files), (std::vector<std::string>{"a.png", "empty.jpg", "locked.png", "z.png"}));
    EXPECT_TRUE(again.left_out.empty());
}

TEST_F(FileQueueTest, AFolderWhosePathPassesTheOldWindowsLimitIsScannedAndItsPhotographsRead) {
    // Five folders of 60 letters: a path over 300 characters, past Windows' old 260.
    fs::path deep = dir();
    // Each folder name stays far below the usual limit of 255 for a single name; only the sum is
    // long: 5 * 61 = 305 characters after the temporary folder's own path.
    for (char letter : std::string("abcde")) deep /= std::string(60, letter);
    fs::create_directories(deep);
    ASSERT_GT(path_text::to_utf8(deep).size(), 290U);
    const QByteArray photograph = encoded_image("PNG");
    // write_bytes puts its name behind dir(), so the deep path is first made relative to it.
    write_bytes(path_text::to_utf8(fs::relative(deep, dir()) / "a.png"), photograph);

    const InputScan scan = scan_input_folder(deep);
    ASSERT_EQ(names_of(scan.files), (std::vector<std::string>{"a.png"}));
    EXPECT_TRUE(scan.left_out.empty());
    EXPECT_EQ(scan.files[0].size, photograph.size());
    EXPECT_EQ(scan.files[0].sha256, reference_sha256(photograph));
    EXPECT_EQ(validate_image(scan.files[0].path).format, "PNG");
    // The folder spelt with a separator at its end is the same folder.
    EXPECT_EQ(names_of(scan_input_directory(path_text::from_utf8(path_text::to_utf8(deep) + "/"))),
              (std::vector<std::string>{"a.png"}));
}

TEST_F(FileQueueTest, ScanOfAFileInsteadOfAFolderFails) {
    const fs::path file = write_bytes("input", "not a folder");
    EXPECT_THROW(scan_input_directory(file), fs::filesystem_error);
}

}  // namespace
}  // namespace morvane
