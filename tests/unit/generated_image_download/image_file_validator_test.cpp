// Validation of downloaded bytes: accepted formats, refused formats, broken and small files.

#include "generated_image_download/image_file_validator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "test_files.h"

namespace fs = std::filesystem;
using namespace morvane::collector;
using namespace morvane::collector::testing;

namespace {

// Writes prepared bytes to real files and checks what the validator makes of them: format and
// dimensions for accepted images, the exact message for refused ones. Inputs are mostly whole
// images that are then cut short or extended, so each case breaks one rule at a time. Some cases
// also go through decoder_can_verify, which has to turn down the same damaged files as the
// validator.
class ImageFileValidatorTest : public ::testing::Test {
  protected:
    fs::path file(const std::string& name, const QByteArray& bytes) {
        return write_file(fs::path(_root.path().toStdString()) / name, bytes);
    }

    // Turns the outcome into text so that tables can compare it in one line. Only
    // ImageValidationError is caught; another exception type escapes and fails the test. The
    // default minimum of 1 keeps the size rule out of cases about something else.
    std::string failure_of(const fs::path& path, int minimum_size = 1) {
        try {
            ImageFileValidator(minimum_size).validate(path);
        } catch (const ImageValidationError& failure) {
            return failure.what();
        }
        return "accepted";
    }

    QTemporaryDir _root;
};

TEST_F(ImageFileValidatorTest, AcceptsTheFourFormatsByContentWhateverTheName) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::string format;
        int width, height;
    };
    // The names mislead on purpose: a PNG ends in .part, a JPEG is called .png and the WEBP has no
    // extension, so the reported format can come only from the bytes.
    const Case cases[] = {
        {".photo.part", encoded_image("PNG", 8, 6), "PNG", 8, 6},
        {"image.png", encoded_image("JPEG", 5, 7), "JPEG", 5, 7},
        {"image", encoded_image("WEBP", 4, 3), "WEBP", 4, 3},
        {"image.gif", gif_image(), "GIF", 1, 1},
    };
    for (const Case& c : cases) {
        const ValidatedImage image = ImageFileValidator().validate(file(c.name, c.bytes));
        EXPECT_EQ(image.format, c.format) << c.name;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        EXPECT_EQ(
            ImageFileValidator::extension(image.format),
            c.format == "JPEG" ? ".jpg" : "." + QString::fromStdString(c.format).toLower().toStdString());
    }
}

TEST_F(ImageFileValidatorTest, RefusesOtherFormatsBrokenEmptyAndSmallFiles) {
    const QByteArray png = encoded_image("PNG", 64, 64);
    const QByteArray jpeg = encoded_image("JPEG", 64, 64);
    struct Case {
        const char* name;
        QByteArray bytes;
        std::string failure;
    };
    // BMP and TIFF are recognised and named in the message, while plain text has no format to
    // name. Cutting 12 bytes from the PNG removes just its closing IEND chunk, so the pixel data
    // is complete and the file must still be refused. The GIF loses only its one-byte trailer.
    const Case cases[] = {
        {"a.bmp", encoded_image("BMP"), "Unsupported image format: BMP"},
        {"a.tiff", encoded_image("TIFF"), "Unsupported image format: TIFF"},
        {"cut.png", png.left(png.size() / 2), "Image file is truncated"},
        {"no_end.png", png.left(png.size() - 12), "Image file is truncated"},
        {"cut.jpg", jpeg.left(jpeg.size() - 40), "Image file is truncated"},
        {"cut.gif", gif_image().left(gif_image().size() - 1), "Image file is truncated"},
        {"empty.png", "", "Downloaded file is missing or empty"},
        {"text.png", "hello, not an image", "Unsupported image format"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(file(c.name, c.bytes)), c.failure) << c.name;
    EXPECT_EQ(failure_of(fs::path(_root.path().toStdString()) / "missing.png"),
              "Downloaded file is missing or empty");
    // One short side is enough for refusal: 40 is above the minimum of 10, but 8 is not. The next
    // case shows that the bound itself is allowed.
    EXPECT_EQ(failure_of(file("small.png", encoded_image("PNG", 8, 40)), 10), "Image is smaller than 10x10");
    EXPECT_EQ(failure_of(file("large.png", encoded_image("PNG", 10, 10)), 10), "accepted");
}

TEST_F(ImageFileValidatorTest, RefusesBytesAfterTheImagesEndAndFilesNoGeneratedImageReaches) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::string failure;
    };
    // The message gives the exact number of extra bytes, so the validator has to find where each
    // format's data really ends. A decoder that stops at the end of the picture would not notice
    // them.
    const Case cases[] = {
        {"zeros.png", encoded_image("PNG", 16, 16) + QByteArray(1000, '\0'),
         "Image file has 1000 bytes after the end of the image"},
        {"junk.jpg", encoded_image("JPEG", 16, 16) + "junk",
         "Image file has 4 bytes after the end of the image"},
        {"zero.gif", gif_image() + QByteArray(1, '\0'), "Image file has 1 bytes after the end of the image"},
        {"padded.webp", encoded_image("WEBP", 16, 16) + QByteArray(2, '\0'),
         "Image file has 2 bytes after the end of the image"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(file(c.name, c.bytes)), c.failure) << c.name;
    EXPECT_FALSE(decoder_can_verify(file("zeros.bin", cases[0].bytes)));

    // A small valid image followed by zeros up to one byte past the bound (a sparse file).
    const fs::path huge = file("huge.png", encoded_image("PNG", 16, 16));
    // Growing the file fills it with zeros, which would also break the rule on trailing bytes. The
    // expected message is about size, so the size check has to come first.
    fs::resize_file(huge, MAX_DOWNLOAD_BYTES + 1);
    EXPECT_EQ(failure_of(huge),
              "Downloaded file is too large for a generated image: 104857601 bytes, more than "
              "104857600");
    EXPECT_FALSE(decoder_can_verify(huge));
}

TEST(ImageFileValidatorExtensionTest, MapsAcceptedFormatsAndRefusesOthers) {
    EXPECT_EQ(ImageFileValidator::extension("jpeg"), ".jpg");
    EXPECT_EQ(ImageFileValidator::extension("WEBP"), ".webp");
    EXPECT_THROW(ImageFileValidator::extension("BMP"), ImageValidationError);
    // A minimum of 0 is raised to 1.
    EXPECT_EQ(ImageFileValidator(0).minimum_size(), 1);
}

}  // namespace
