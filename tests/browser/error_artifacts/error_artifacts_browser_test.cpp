// Diagnostic folders written from a real page.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "browser/chatgpt_automation/browser_fixture.h"
#include "error_detector/error_artifacts.h"
#include "support/http_server.h"
#include "unit/chatgpt_automation/log_capture.h"

namespace {

using morvane::testing::LogCapture;
using morvane::testing::read_report;

// A file that can't be opened gives an empty string rather than an error, so a missing screenshot
// shows up in the tests as a failed size check.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Only the source name varies between the tests. The selector name set here is the one the success
// test looks for in the log line.
morvane::ErrorArtifactRequest request_for(const std::string& source_name) {
    morvane::ErrorArtifactRequest request;
    request.selector_name = "NEW_CHAT_SELECTORS";
    request.selector_candidates = {"a[href='/']"};
    request.error_message = "새 대화 시작 실패";
    request.source_name = source_name;
    return request;
}

class ErrorArtifactsBrowserTest : public morvane::testing::BrowserTest {
  protected:
    test_support::HttpServer server;
};

TEST_F(ErrorArtifactsBrowserTest, ScreenshotHtmlAndCleanedAddress) {
    LogCapture log;
    // Taller than the viewport, so a full-page screenshot is taller than a viewport one.
    server.add_html("/c/42",
                    "<!doctype html><html><body><p id='marker'>대화 내용</p>"
                    "<div style='height:3000px'></div></body></html>");
    // The query and the fragment are there to be dropped: the report is expected to hold the
    // address ending in /c/42.
    page->goto_url(server.url("/c/42?token=secret#frag"));

    const auto folder = morvane::save_error_artifacts(page.get(), errors_root, request_for("cat.jpg"));

    const std::string png = read_bytes(folder / "screenshot.png");
    // Must stop the test here, because be32(20) below indexes bytes 20 to 23 without a bounds
    // check.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // PNG stores its sizes big-endian, with the width at byte 16 and the height at byte 20. The
    // casts keep bytes above 127 from turning negative: 00 00 0B B8 reads as 0x0BB8 = 3000.
    const auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_GT(be32(20), 3000u) << "the whole page height";
    // The fixture was served with single quotes around the id, so finding double quotes shows that
    // the saved HTML is the page's serialised DOM and not the response body.
    EXPECT_NE(read_bytes(folder / "page.html").find("<p id=\"marker\">대화 내용</p>"), std::string::npos);

    const auto report = read_report(folder);
    EXPECT_EQ(report["current_url"], server.url("/c/42"));
    EXPECT_TRUE(log.contains(
        "stage=DIAGNOSTIC Saved browser diagnostics selector_name=NEW_CHAT_SELECTORS directory=" +
        folder.string()));
    // Nothing beyond the three files.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 3);
}

TEST_F(ErrorArtifactsBrowserTest, ClosedPageStillGivesTheReport) {
    LogCapture log;
    server.add_html("/gone", "<!doctype html><p>bye</p>");
    page->goto_url(server.url("/gone"));
    // The page object outlives its tab, so the call below gets a valid pointer to a closed page,
    // not null.
    page->close();

    const auto folder = morvane::save_error_artifacts(page.get(), errors_root, request_for(""));

    EXPECT_FALSE(std::filesystem::exists(folder / "screenshot.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / "page.html"));
    EXPECT_EQ(read_report(folder)["current_url"], "");
    // The trailing newline in the expected text pins the end of the line: nothing may follow the
    // error type.
    EXPECT_TRUE(log.contains(
        "stage=DIAGNOSTIC Failed to save diagnostic screenshot error_type=cdp::TargetClosedError\n"));
    EXPECT_TRUE(log.contains("stage=DIAGNOSTIC Failed to save diagnostic HTML error_type="));
    EXPECT_EQ(folder.filename().string().size(), 15u) << "no source name: the time alone";
}

}  // namespace
