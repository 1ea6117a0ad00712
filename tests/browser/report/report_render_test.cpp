// A report of a mixed batch (successes, a failure with its diagnostic folder, a photograph
// that waited out a usage limit) drawn and printed by headless Chromium: a screenshot and
// a PDF are kept under the build folder for a person to look at.

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <iostream>

#include "path_text/path_text.h"
#include "report/batch_report.h"
#include "support/test_support.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Builds a batch report from generated pictures, writes it as HTML and has headless Chromium turn
// that page into a screenshot and a PDF. Pictures, report and browser profiles live in a temporary
// folder that goes away with the test, while the two drawings go to this folder and stay. The
// pictures must exist before the report is written, and the report before Chromium runs. The
// automatic checks cover only that both drawings were made; their look is left to a person.
fs::path artifact_dir() {
    return fs::path(MORVANE_BINARY_DIR) / "Testing" / "artifacts";
}

// Writes a plain picture with a darker line every 60 rows and returns its path. The file format
// follows the extension in the name, which is read as UTF-8 so that Korean names survive on every
// platform. A failed save is recorded as a test failure, but the path is still returned.
fs::path photo(const fs::path& folder, const char* name, const QColor& color, QSize size = {1200, 900}) {
    fs::create_directories(folder);
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    for (int y = 0; y < size.height(); y += 60) {
        for (int x = 0; x < size.width(); ++x) image.setPixelColor(x, y, color.darker(160));
    }
    const fs::path path = folder / path_text::from_utf8(name);
    EXPECT_TRUE(image.save(path_text::to_qstring(path)));
    return path;
}

/// Runs the test Chromium headless on `page` with `switches`; its output when it fails.
std::string run_chromium(const fs::path& profile, const QStringList& switches, const fs::path& page) {
    QProcess chromium;
    chromium.setProgram(path_text::to_qstring(test_support::chromium_executable()));
    // Each run needs a profile of its own, because Chromium started on a profile already in use
    // may hand the page to the running instance and exit.
    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
                          QStringLiteral("--user-data-dir=") + path_text::to_qstring(profile)};
    for (const std::string& argument : test_support::closed_network_args()) {
        arguments << QString::fromStdString(argument);
    }
    arguments << switches << QUrl::fromLocalFile(path_text::to_qstring(page)).toString();
    chromium.setArguments(arguments);
    // Error output is merged in so that readAll() returns Chromium's messages along with its
    // normal output.
    chromium.setProcessChannelMode(QProcess::MergedChannels);
    chromium.start();
    // This is also false when the program could not be started, so that case is reported as "did
    // not finish" too.
    if (!chromium.waitForFinished(120000)) {
        chromium.kill();
        // Waits for the killed process to end before its output is read and the QProcess is
        // destroyed.
        chromium.waitForFinished();
        return "did not finish: " + chromium.readAll().toStdString();
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (chromium.exitStatus() != QProcess::NormalExit || chromium.exitCode() != 0) {
        return "exit " + std::to_string(chromium.exitCode()) + ": " + chromium.readAll().toStdString();
    }
    return {};
}

TEST(ReportRenderTest, AMixedBatchReadsOnScreenAndPrints) {
    test_support::ensure_application();
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const fs::path root = path_text::from_qstring(temporary.path());
    const fs::path output = root / "output";
    const fs::path completed = root / "completed";
    const fs::path diagnostics = root / "logs" / "errors" / "20270103_124430_job2_DOWNLOAD_FILE_NOT_FOUND";
    // The failed row points to this folder, which stays empty.
    fs::create_directories(diagnostics);

    const QDateTime start(QDate(2027, 1, 3), QTime(12, 30, 0));
    BatchReport report;
    report.started = start;
    // 5400 seconds after 12:30 makes the batch end at 14:00, later than the last row's end at 4280
    // seconds.
    report.ended = start.addSecs(5400);
    report.settings = {
        QStringLiteral("사진 속 모든 인물의 얼굴을 원본과 다른 사람 얼굴로 자연스럽게 변경해 주세요."), 120,
        1};
    report.usage_limit_waits = 1;
    // The wait of 61 minutes fits inside the third row, which runs from second 410 to 4200, or
    // 3790 seconds, while its own duration is given as 95.
    report.usage_limit_wait_seconds = 3660;
    // Building the rows also writes their pictures, through photo(). The failed row has no result
    // picture but carries an error code, a message and the diagnostic folder. Names with spaces,
    // brackets and Korean letters, and both landscape and portrait sizes, vary what the page must
    // show.
    report.rows = {
        {"가족사진 01.jpg",
         photo(completed, "가족사진 01.jpg", QColor(70, 130, 180)),
         photo(output, "가족사진 01_result.png", QColor(90, 160, 200), {1024, 1024}),
         "SUCCESS",
         "",
         "",
         1,
         start.addSecs(5),
         start.addSecs(52),
         47.0,
         {}},
        {"IMG_20261224_183012.jpg",
         photo(root / "input", "IMG_20261224_183012.jpg", QColor(180, 120, 60)),
         {},
         "FAILED",
         "DOWNLOAD_FILE_NOT_FOUND",
         "다운로드 파일을 찾을 수 없습니다.",
         2,
         start.addSecs(60),
         start.addSecs(400),
         301.5,
         diagnostics},
        {"졸업식.png",
         photo(completed, "졸업식.png", QColor(120, 170, 90), {900, 1200}),
         photo(output, "졸업식_result.png", QColor(140, 190, 110), {1024, 1536}),
         "SUCCESS",
         "",
         "",
         2,
         start.addSecs(410),
         start.addSecs(4200),
         95.0,
         {}},
        {"여름휴가 (최종).jpg",
         photo(completed, "여름휴가 (최종).jpg", QColor(200, 90, 120)),
         photo(output, "여름휴가 (최종)_result.png", QColor(210, 120, 140), {1024, 1024}),
         "SUCCESS",
         "",
         "",
         1,
         start.addSecs(4230),
         start.addSecs(4280),
         50.0,
         {}},
    };
    const ReportFiles files = write_batch_report(report, output / "reports");

    fs::create_directories(artifact_dir());
    const fs::path screenshot = artifact_dir() / "report-mixed-batch.png";
    const fs::path printed = artifact_dir() / "report-mixed-batch.pdf";
    // Drawings left by an earlier run would otherwise satisfy the checks below even if Chromium
    // wrote nothing. Removing a file that does not exist is not an error.
    fs::remove(screenshot);
    fs::remove(printed);
    const struct {
        const char* profile;
        QStringList switches;
    } drawings[] = {
        {"profile-screen",
         {QStringLiteral("--window-size=1280,1280"),
          QStringLiteral("--screenshot=") + path_text::to_qstring(screenshot)}},
        {"profile-print",
         {QStringLiteral("--no-pdf-header-footer"),
          QStringLiteral("--print-to-pdf=") + path_text::to_qstring(printed)}},
    };
    // A failed drawing is recorded without ending the loop, so the other one is still attempted.
    for (const auto& drawing : drawings) {
        EXPECT_EQ(run_chromium(root / drawing.profile, drawing.switches, files.html), "") << drawing.profile;
    }
    std::cout << "screenshot: " << path_text::to_utf8(screenshot)
              << "\nprinted: " << path_text::to_utf8(printed) << std::endl;

    // The image is null when the file is missing or cannot be decoded, which covers a run that
    // exited cleanly without drawing.
    const QImage shot(path_text::to_qstring(screenshot));
    ASSERT_FALSE(shot.isNull());
    // The size must equal the --window-size switch above.
    EXPECT_EQ(shot.size(), QSize(1280, 1280));
    QFile pdf(path_text::to_qstring(printed));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // Only the five-byte signature is read, so this shows that a PDF was written, not what is on
    // its pages.
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF-"));
}

}  // namespace
}  // namespace morvane
