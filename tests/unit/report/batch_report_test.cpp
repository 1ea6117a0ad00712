// The batch report: its rows, totals, CSV escaping, embedded thumbnails that decode, and
// files that never overwrite an earlier report.

#include "report/batch_report.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <fstream>
#include <iterator>

#include "logger/logger.h"
#include "path_text/path_text.h"
#include "report/report_writer.h"
#include "support/test_support.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Fixed base for the times in these tests, so file names and printed times can be compared as
// literals; the sample ends 3725 seconds later, at 02:02:05, and that end time names the report
// files.
const QDateTime START(QDate(2027, 1, 2), QTime(1, 0, 0));

// Writes a plain one-colour picture and returns its path. A failed save is recorded without
// stopping the caller, so the test goes on with a path that has no file behind it.
fs::path write_image(const fs::path& folder, const char* name, int width, int height, const char* format,
                     bool transparent = false) {
    QImage image(width, height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // The transparent picture is blue under an alpha of zero. If the alpha were just dropped, the
    // thumbnail would come out blue, with a qGray of about 39, which the white check tells apart.
    image.fill(transparent ? QColor(0, 0, 255, 0) : QColor(200, 80, 40));
    const fs::path path = folder / name;
    EXPECT_TRUE(image.save(path_text::to_qstring(path), format));
    return path;
}

QByteArray read_all(const fs::path& path) {
    QFile file(path_text::to_qstring(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path_text::to_utf8(path);
    return file.readAll();
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty folder, and
// QTemporaryDir removes it at the end.
class BatchReportTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so nothing is written when the
    // folder could not be made.
    void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
    fs::path dir() const { return path_text::from_qstring(_dir.path()); }

    /// Three photographs: a success with its result, a failure and one the batch never reached.
    BatchReport sample() {
        // The sizes are chosen for the thumbnail test: one landscape and one portrait picture
        // larger than 160 pixels, and one of 40x30 that must not be enlarged.
        const fs::path photo = write_image(dir(), "a.jpg", 1600, 1200, "JPEG");
        const fs::path result = write_image(dir(), "a_result.png", 900, 1400, "PNG");
        const fs::path failed = write_image(dir(), "b.png", 40, 30, "PNG");
        BatchReport report;
        report.started = START;
        // 3725 seconds is 1 h 2 min 5 s, shown as 01:02:05 on the page.
        report.ended = START.addSecs(3725);
        // The prompt starts with an empty line and its first text line is padded, so the expected
        // "첫 줄입니다" needs blank lines skipped and the ends trimmed.
        report.settings = {prompt_first_line(QStringLiteral("\n  첫 줄입니다  \n둘째 줄")), 120, 2};
        // The rows are filled by position, so a field added or moved in the row type shifts these
        // values. Only the first row names its own prompt file. The last has null times and a
        // source path where no file is created.
        report.rows = {
            {"a.jpg",
             photo,
             result,
             "SUCCESS",
             "",
             "",
             1,
             START.addSecs(5),
             START.addSecs(47),
             42.0,
             {},
             "a.txt",
             "<b>own</b> prompt"},
            {"b,\"x\".png",
             failed,
             {},
             "FAILED",
             "DOWNLOAD_FILE_NOT_FOUND",
             "결과 파일을 찾지 못했습니다",
             2,
             START.addSecs(50),
             START.addSecs(300),
             190.5,
             {}},
            {"=c.png", dir() / "c.png", {}, "PENDING", "", "", 0, {}, {}, 0, {}},
        };
        return report;
    }

  private:
    QTemporaryDir _dir;
};

TEST_F(BatchReportTest, TotalsCountEachEndAndTheMeanOfTheSuccessesOnly) {
    BatchReport report = sample();
    // A second success of 58 seconds beside the sample's 42 gives a mean of (42 + 58) / 2 = 50.
    // The 190.5 seconds of the failure and the 3 seconds of each stopped row must stay out of it.
    report.rows.push_back({"d.png",
                           dir() / "d.png",
                           dir() / "d_result.png",
                           "SUCCESS",
                           "",
                           "",
                           1,
                           START,
                           START.addSecs(58),
                           58.0,
                           {}});
    report.rows.push_back(
        {"e.png", dir() / "e.png", {}, "STOPPED", "USAGE_LIMIT_REACHED", "", 1, START, START, 3, {}});
    // A refusal is the photograph's own failure, though its job is stopped.
    report.rows.push_back(
        {"f.png", dir() / "f.png", {}, "STOPPED", "POLICY_REFUSAL", "", 1, START, START, 3, {}});
    // The code decides as well as the status: of the two STOPPED rows the usage limit counts as
    // stopped, while the refusal joins b as the second failure. The four groups add up to the
    // total, 2 + 2 + 1 + 1 = 6. The elapsed time is the span from start to end, not the sum of the
    // rows' seconds.
    const BatchReportTotals totals = report_totals(report);
    EXPECT_EQ(totals, (BatchReportTotals{.total = 6,
                                         .success = 2,
                                         .failed = 2,
                                         .stopped = 1,
                                         .not_run = 1,
                                         .elapsed_seconds = 3725,
                                         .mean_success_seconds = 50.0}));
    // With no success there is nothing to divide by, so the mean is absent instead of zero.
    report.rows.clear();
    EXPECT_FALSE(report_totals(report).mean_success_seconds);
}

TEST_F(BatchReportTest, TheCsvHasOneEscapedLinePerPhotograph) {
    const QByteArray csv = report_csv(sample());
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF")) << "a byte-order mark, so spreadsheets read the Korean right";
    // The three bytes of the mark are skipped before decoding, or they would become a character in
    // front of the first header name.
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5)
        << csv.toStdString();  // header, three rows, the empty piece after the last CRLF
    EXPECT_EQ(lines[0],
              QStringLiteral("file,status,code,summary,attempts,started,ended,seconds,result,prompt_file"));
    // The result column holds the bare file name, though the row keeps a full path.
    EXPECT_EQ(
        lines[1],
        QStringLiteral("a.jpg,SUCCESS,,,1,2027-01-02 01:00:05,2027-01-02 01:00:47,42.0,a_result.png,a.txt"));
    // The name b,"x".png holds a comma and quotes, so the field is quoted and each inner quote
    // doubled. The failure has neither result nor prompt file, hence the two empty fields at the
    // end.
    EXPECT_EQ(lines[2], QStringLiteral("\"b,\"\"x\"\".png\",FAILED,DOWNLOAD_FILE_NOT_FOUND,결과 파일을 찾지 "
                                       "못했습니다,2,2027-01-02 01:00:50,2027-01-02 01:05:00,190.5,,"));
    // A name a spreadsheet would take for a formula stays text.
    EXPECT_EQ(lines[3], QStringLiteral("'=c.png,PENDING,,,0,,,0.0,,"));
    EXPECT_EQ(lines[4], QString());
}

TEST_F(BatchReportTest, ThePageShowsTotalsSettingsAndRowsWithThumbnailsThatDecode) {
    const BatchReport report = sample();
    const ReportFiles files = write_batch_report(report, dir() / "reports");
    // The stamp comes from the end of the batch, 01:00:00 plus 3725 seconds, and not from its
    // start. The reports folder does not exist yet, so the write has to create it.
    EXPECT_EQ(files.html, dir() / "reports" / "batch_20270102_020205.html");
    EXPECT_EQ(files.csv, dir() / "reports" / "batch_20270102_020205.csv");
    // The file must equal the function's output byte for byte, which lets the other tests check
    // report_csv without writing anything.
    EXPECT_EQ(read_all(files.csv), report_csv(report));

    const QString page = QString::fromUtf8(read_all(files.html));
    for (const char* fact :
         {"<dd class=\"total\">3</dd>", "<dd class=\"success\">1</dd>", "<dd class=\"failed\">1</dd>",
          "<dd class=\"not_run\">1</dd>", "<dd class=\"elapsed\">01:02:05</dd>",
          "<dd class=\"mean\">42.0</dd>", "<dd class=\"prompt\">첫 줄입니다</dd>",
          "<dd class=\"interval\">120</dd>", "<dd class=\"retries\">2</dd>"}) {
        EXPECT_TRUE(page.contains(QString::fromUtf8(fact))) << fact;
    }
    // Text from file names is escaped, never markup.
    EXPECT_TRUE(page.contains(QStringLiteral("<td class=\"file\">b,&quot;x&quot;.png</td>")));
    // A photograph's own prompt file is named, its text whole in the tooltip.
    EXPECT_TRUE(
        page.contains(QStringLiteral("<td class=\"file\">a.jpg<br><span class=\"prompt\" "
                                     "title=\"&lt;b&gt;own&lt;/b&gt; prompt\">명령문: a.txt</span></td>")));
    // Three matches for three photographs, so other table rows must not open with a class
    // attribute or this count breaks.
    EXPECT_EQ(page.count(QStringLiteral("<tr class=")), 3);

    // Takes only pictures embedded as base64 JPEG data. The matches come in page order, so the
    // list of sizes below also checks which picture stands where.
    static const QRegularExpression images(
        QStringLiteral("src=\"data:image/jpeg;base64,([A-Za-z0-9+/=]+)\""));
    std::vector<QSize> sizes;
    for (auto it = images.globalMatch(page); it.hasNext();) {
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(QByteArray::fromBase64(it.next().captured(1).toLatin1()), "JPEG"));
        sizes.push_back(decoded.size());
    }
    // Before and after of the success, the before of the failure; the photograph never run has none.
    EXPECT_EQ(sizes, (std::vector<QSize>{{160, 120}, {102, 160}, {40, 30}}));
}

TEST(RelativeLinkTest, TheWayFromThePageEachPartEncoded) {
    // The target and the page's folder are absolute paths that this test never creates, so the
    // link has to come from the path text alone.
    struct Case {
        const char* what;
        fs::path target;
        fs::path page_dir;
        const char* link;
    };
    // The root needs a drive on Windows to be absolute there; the expected relative links are the
    // same on both platforms.
    const fs::path root = path_text::from_utf8(
#ifdef _WIN32
        "C:/Users/me/Morvane"
#else
        "/home/me/Morvane"
#endif
    );
    const Case cases[] = {
        {"a result beside the reports", root / "output" / "a_result.png", root / "output" / "reports",
         "../a_result.png"},
        {"a moved source", root / "completed" / "a.jpg", root / "output" / "reports",
         "../../completed/a.jpg"},
        {"a diagnostic folder", root / "logs" / "errors" / "20270103_1", root / "output" / "reports",
         "../../logs/errors/20270103_1"},
        {"a name that is no address", root / "output" / path_text::from_utf8("가족 #1 100%.png"),
         root / "output" / "reports", "../%EA%B0%80%EC%A1%B1%20%231%20100%25.png"},
        {"the page's own folder", root / "output" / "reports" / "x.png", root / "output" / "reports",
         "x.png"},
    };
    // The Korean name shows why each part is encoded: a bare # would start a fragment and a bare %
    // an escape, so they become %23 and %25, while the slashes between parts stay.
    for (const Case& one : cases) {
        EXPECT_EQ(relative_link(one.target, one.page_dir).toStdString(), one.link) << one.what;
    }
#ifdef _WIN32
    EXPECT_EQ(
        relative_link(path_text::from_utf8("D:/photos/a b.jpg"), root / "output" / "reports").toStdString(),
        "file:///D:/photos/a%20b.jpg")
        << "another drive has no relative way";
#endif
}

TEST_F(BatchReportTest, ThumbnailsLinkTheFullSizeFilesAndAFailureItsDiagnosticsFromThePagesFolder) {
    BatchReport report = sample();
    fs::create_directories(dir() / "completed");
    fs::create_directories(dir() / "logs" / "errors" / "20270102_010450_job2");
    // The photograph now lies in another folder under a name with a space and a #, so its link
    // works only if it is both relative and encoded.
    report.rows[0].source_path = write_image(dir() / "completed", "a b#1.jpg", 64, 48, "JPEG");
    report.rows[1].diagnostic_dir = dir() / "logs" / "errors" / "20270102_010450_job2";
    report.usage_limit_waits = 2;
    // 4320.6 seconds must show as 01:12:00: 4320 is 72 minutes and the fraction is cut, where
    // rounding up would give 01:12:01.
    report.usage_limit_wait_seconds = 4320.6;
    const fs::path reports = dir() / "output" / "reports";
    const QString page = QString::fromUtf8(read_all(write_batch_report(report, reports).html));

    static const QRegularExpression links(QStringLiteral("<a href=\"([^\"]*)\">"));
    std::vector<fs::path> targets;
    for (auto it = links.globalMatch(page); it.hasNext();) {
        const QString link = it.next().captured(1);
        // A colon would mean a scheme or a drive letter, and such a link would stop working once
        // the whole folder is moved.
        EXPECT_FALSE(link.contains(u':')) << "relative: " << link.toStdString();
        // Follows the link as a browser would: decode it, join it to the page's folder and fold
        // the ".." parts, which must give back the real path.
        targets.push_back(
            (reports / path_text::from_qstring(QUrl::fromPercentEncoding(link.toUtf8()))).lexically_normal());
    }
    // Links come row by row, the source first and then the result or the diagnostics. The row that
    // never ran adds none, as its photograph is not on disk.
    EXPECT_EQ(targets, (std::vector<fs::path>{report.rows[0].source_path, report.rows[0].result_path,
                                              report.rows[1].source_path, report.rows[1].diagnostic_dir}));
    EXPECT_TRUE(page.contains(QStringLiteral("오류 자료: 20270102_010450_job2</a>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<dd class=\"usage_limit_waits\">2회, 01:12:00</dd>")));
    // Zero waits are shown as the word for none, even though the seconds field still holds the
    // earlier value.
    report.usage_limit_waits = 0;
    EXPECT_TRUE(QString::fromUtf8(report_html(report, {}, reports))
                    .contains(QStringLiteral("<dd class=\"usage_limit_waits\">없음</dd>")));

    // One file: nothing it shows is fetched from elsewhere, and it has its printed form.
    for (const char* outside : {"<link", "<script", "src=\"http", "src=\"file", "url("}) {
        EXPECT_FALSE(page.contains(QString::fromLatin1(outside))) << outside;
    }
    EXPECT_TRUE(page.contains(QStringLiteral("@media print{")));
}

// QString::arg takes %1 to %99 as place markers, so a name such as "%1%9.png" put in by one call
// could be filled again by the next. The names, the code and the summary here all carry such text
// and must come out unchanged.
TEST_F(BatchReportTest, PercentSignsAndDigitsInNamesAndCodesReachThePageAsWritten) {
    for (const QString& name :
         {QStringLiteral("a%2Cb.jpg"), QStringLiteral("%1%9.png"), QStringLiteral("100%.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        BatchReport report;
        report.rows = {{name,
                        dir() / "x.jpg",
                        {},
                        "FAILED",
                        "CODE_%3",
                        "요약 %4",
                        2,
                        START.addSecs(5),
                        START.addSecs(47),
                        42.0,
                        {}}};
        // The source x.jpg is not created, so the page also has to be built for a failure without
        // a picture.
        const QString page = QString::fromUtf8(report_html(report, {}, dir()));
        EXPECT_TRUE(page.contains(QStringLiteral("<td class=\"file\">") + name + QStringLiteral("</td>")))
            << page.toStdString();
        EXPECT_TRUE(page.contains(
            QStringLiteral("<td class=\"summary\"><span class=\"code\">CODE_%3</span><br>요약 %4</td>")))
            << page.toStdString();
        // The neighbouring cells are compared as one piece, so a value that landed in another
        // cell's marker would show up here.
        EXPECT_TRUE(page.contains(
            QStringLiteral("<td class=\"attempts\">2</td><td class=\"times\">2027-01-02 "
                           "01:00:05<br>2027-01-02 01:00:47</td><td class=\"seconds\">42.0</td>")))
            << page.toStdString();
        EXPECT_TRUE(report_csv(report).contains((name + QStringLiteral(",FAILED,CODE_%3,")).toUtf8()));
    }
}

TEST_F(BatchReportTest, AThumbnailIsASmallJpegOrNothing) {
    const QByteArray big = thumbnail_jpeg(write_image(dir(), "big.png", 4000, 3000, "PNG"));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(big, "JPEG"));
    EXPECT_EQ(decoded.size(), QSize(160, 120));
    // Each picture is embedded in the page, so its bytes count: 4000x3000 pixels must come down to
    // under 16384 bytes.
    EXPECT_LT(big.size(), 16 * 1024);

    // Transparency becomes white, not black.
    ASSERT_TRUE(
        decoded.loadFromData(thumbnail_jpeg(write_image(dir(), "clear.png", 50, 50, "PNG", true)), "JPEG"));
    // JPEG is lossy, so the middle pixel is only asked to be nearly white; black would give 0.
    EXPECT_GT(qGray(decoded.pixel(25, 25)), 240);

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // thumbnail is attempted. An unreadable file and a missing one both give empty bytes, not an
    // exception.
    std::ofstream(dir() / "broken.jpg") << "not an image";
    EXPECT_TRUE(thumbnail_jpeg(dir() / "broken.jpg").isEmpty());
    EXPECT_TRUE(thumbnail_jpeg(dir() / "missing.jpg").isEmpty());
}

TEST_F(BatchReportTest, ASecondReportOfTheSameSecondGetsItsOwnNameAndIsTheLatest) {
    const BatchReport report = sample();
    const ReportFiles first = write_batch_report(report, dir() / "reports");
    // The same report has the same end time and so the same base name. The suffix _2 goes to the
    // page and the CSV alike, which keeps the pair together.
    const ReportFiles second = write_batch_report(report, dir() / "reports");
    EXPECT_EQ(second.html.filename(), "batch_20270102_020205_2.html");
    EXPECT_EQ(second.csv.filename(), "batch_20270102_020205_2.csv");
    EXPECT_TRUE(fs::exists(first.html));
    // Both reports carry the same second, so the suffix has to count when the latest is picked. A
    // folder that does not exist gives no value.
    EXPECT_EQ(latest_report(dir() / "reports"), second.html);
    EXPECT_FALSE(latest_report(dir() / "none"));
}

TEST_F(BatchReportTest, AReportFolderThatCannotBeMadeFailsWithItsName) {
    // A plain file holds the name of the parent folder, so creating "reports" below it has to fail
    // on each platform.
    std::ofstream(dir() / "taken") << "a file where the folder should be";
    try {
        write_batch_report(sample(), dir() / "taken" / "reports");
        // Reached only when nothing was thrown. An exception of another type would pass the catch
        // below and fail the test too.
        FAIL() << "no error";
    } catch (const ReportWriteError& error) {
        EXPECT_NE(std::string(error.what()).find("taken"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(dir() / "taken" / "reports"));
}

TEST_F(BatchReportTest, TheWriterLogsWhetherEachReportWasWritten) {
    // The event loop below needs an application object, so this comes first.
    test_support::ensure_application();
    const fs::path log_file = logging::configure_logging(dir() / "logs");
    std::ofstream(dir() / "taken") << "a file where the folder should be";
    QStringList outcomes;
    {
        // The inner scope destroys the writer before logging is reset and the log is read.
        BatchReportWriter writer;
        QEventLoop loop;
        // The loop is the context object, so the lambdas run in its thread and the connections end
        // with it. Either signal may come first; the second outcome ends the wait.
        QObject::connect(&writer, &BatchReportWriter::written, &loop, [&](const QString& page) {
            outcomes << QStringLiteral("written ") + page;
            if (outcomes.size() == 2) loop.quit();
        });
        QObject::connect(&writer, &BatchReportWriter::failed, &loop, [&](const QString& message) {
            outcomes << QStringLiteral("failed ") + message;
            if (outcomes.size() == 2) loop.quit();
        });
        writer.write(sample(), dir() / "taken" / "reports");
        writer.write(sample(), dir() / "reports");
        // Bounds the wait at 30 seconds: a lost outcome then shows as a wrong count and not as a
        // test that hangs.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Done before the first fatal check, so a failure there does not leave logging set to a folder
    // that is about to be deleted.
    logging::reset_logging();
    ASSERT_EQ(outcomes.size(), 2) << outcomes.join('\n').toStdString();
    std::ifstream in(log_file, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A report belongs to no single photograph, so job, file and stage are dashes. The reason has
    // to name the folder that could not be made.
    EXPECT_NE(log.find("ERROR job=- file=- stage=- [BATCH_REPORT] result=FAILED reason=cannot create the "
                       "report folder " +
                       path_text::to_utf8(dir() / "taken" / "reports")),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("[BATCH_REPORT] path=" +
                 path_text::to_utf8(dir() / "reports" / "batch_20270102_020205.html") + " result=WRITTEN"),
        std::string::npos)
        << log;
}

}  // namespace
}  // namespace morvane
