// The collector with real downloads: Chromium fetches from a loopback server
// and our driver hands over the download event.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <memory>

#include "cdp/download.h"
#include "cdp/page.h"
#include "generated_image_download/download_file_collector.h"
#include "support/test_support.h"
#include "trickle_server.h"
#include "unit/generated_image_download/test_files.h"

namespace fs = std::filesystem;
using namespace morvane::collector;
using namespace morvane::collector::testing;

namespace {

std::string as_string(const QByteArray& bytes) {
    return bytes.toStdString();
}

class CollectorBrowserTest : public ::testing::Test {
  protected:
    // The application object comes first, then the browser and the server. Both are shared by the
    // suite, so tests keep apart through a new page, a new temporary folder and route names of
    // their own.
    static void SetUpTestSuite() {
        test_support::ensure_application();
        _browser = std::make_unique<test_support::TestBrowser>();
        _server = std::make_unique<collector_test::TrickleServer>();
    }
    // Reverse order of creation.
    static void TearDownTestSuite() {
        _server.reset();
        _browser.reset();
    }
    void SetUp() override {
        _page = _browser->new_page();
        _page->set_default_timeout(10000);
        fs::create_directories(downloads());
    }
    // googletest also calls this after a failed SetUp, when there may be no page yet; a test may
    // also have closed its page itself.
    void TearDown() override {
        if (_page && !_page->is_closed()) _page->close();
    }

    // Resolves symbolic links in the temporary path, so that comparing it with a path the
    // collector reports does not fail over two spellings of one folder. The path is read from
    // _root on each call, so after a swap of _root the three helpers name the new folder.
    fs::path root() const { return fs::canonical(_root.path().toStdString()); }
    fs::path output() const { return root() / "output"; }
    fs::path downloads() const { return root() / "downloads"; }

    // Clicks a link to `response` and gives the driver's download event.
    std::shared_ptr<cdp::Download> download(const collector_test::TrickleResponse& response) {
        // The server is shared by the suite, so the test's name keeps its routes apart from those
        // of other tests. A test that loops registers the same path again and needs the later
        // response to be the one served.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        _server->add("/" + name + "/file", response);
        _server->add_html("/" + name + "/page.html", "<a id=get href='/" + name + "/file'>get</a>");
        _page->goto_url(_server->url("/" + name + "/page.html"));
        // Set up before the click, so the download event cannot fire before anything listens for
        // it.
        cdp::DownloadExpectation expectation = _page->expect_download(10000);
        _page->locator("#get").click();
        return expectation.value();
    }

    // Builds settings for the current _root: the paths are copied here, so a test that swaps _root
    // must call this afterwards. The callbacks capture the fixture, so a collector must not
    // outlive the test. The output folder is not created by the fixture, in contrast to the
    // watched one.
    CollectorSettings settings(double timeout_seconds = 5.0) {
        CollectorSettings s;
        s.output_directory = output();
        s.desired_basename = "photo";
        // The last value is the strategy name a result carries when its file was taken from this
        // folder.
        s.watched_directories = {{"configured", downloads(), "configured_download_copy"}};
        s.timeout_seconds = timeout_seconds;
        s.poll_seconds = 0.02;
        // Records each line and arms the stop when a line begins with the chosen prefix. A prefix
        // is enough because such lines end in a value that varies, such as a size.
        s.log = [this](const std::string& line) {
            _lines.push_back(line);
            if (_stop_after_line && line.starts_with(_stop_after_line->first))
                _stop_countdown = _stop_after_line->second;
        };
        // Joins type and message into one string, so a test can compare an event in one go, as in
        // "DOWNLOAD_VALIDATED|120x80".
        s.event_callback = [this](const std::string& type, const std::string& message) {
            _events.push_back(type + "|" + message);
        };
        // Below zero means no stop is pending. Otherwise each check counts down: from 3, three
        // checks return false and the fourth returns true. The counter then stands at -1, so the
        // stop is reported once and later checks return false until a matching line arms it again.
        s.should_stop = [this] {
            if (_stop_countdown < 0) return false;
            return _stop_countdown-- == 0;
        };
        return s;
    }

    // Compares whole lines, so a line that ends in a value must be given with that value.
    bool logged(const std::string& line) const {
        return std::find(_lines.begin(), _lines.end(), line) != _lines.end();
    }

    static inline std::unique_ptr<test_support::TestBrowser> _browser;
    static inline std::unique_ptr<collector_test::TrickleServer> _server;
    std::shared_ptr<cdp::Page> _page;
    QTemporaryDir _root;
    std::vector<std::string> _lines;
    std::vector<std::string> _events;
    std::optional<std::pair<std::string, int>> _stop_after_line;  ///< stop this many checks after that line
    int _stop_countdown = -1;
};

// The plain path: the driver saves the file and no fallback is needed. Width and height differ, so
// mixing them up would show.
TEST_F(CollectorBrowserTest, SaveAsPutsTheDownloadedBytesIntoTheResult) {
    const QByteArray png = encoded_image("PNG", 120, 80);
    DownloadFileCollector collector(_page.get(), settings());
    // Taken before the download starts, so that files arriving later can be told from those
    // already in the folder.
    const FileSnapshot before = collector.snapshot();
    const auto event = download(collector_test::attachment(as_string(png), "ChatGPT Image.png"));

    const DownloadResult result = collector.collect(event.get(), before);

    ASSERT_TRUE(result.success) << result.error_message.value_or("");
    EXPECT_EQ(result.strategy, "playwright_save_as");
    EXPECT_EQ(result.suggested_filename, "ChatGPT Image.png");
    EXPECT_TRUE(result.event_received && result.save_as_attempted && result.save_as_succeeded);
    // source_path stays empty here because the bytes came from the driver and not from a file
    // found in a folder.
    EXPECT_FALSE(result.event_failure || result.save_as_error || result.source_path);
    EXPECT_EQ(result.save_as_size, png.size());
    EXPECT_EQ(result.strategy_attempts, std::vector<std::string>{"playwright_save_as"});
    // The name is built from the desired basename "photo", not from the suggested "ChatGPT
    // Image.png".
    EXPECT_EQ(result.destination_path, output() / "photo_result.png");
    EXPECT_EQ(read_file(output() / "photo_result.png"), png);
    EXPECT_EQ((std::tuple(result.image_format, result.width, result.height)), std::tuple("PNG", 120, 80));
    // The finished file is the sole entry, so no temporary file was left beside it.
    EXPECT_EQ(entry_names(output()), std::vector<std::string>{"photo_result.png"});
    for (const char* line :
         {"DOWNLOAD_EVENT_RECEIVED=True", "DOWNLOAD_EVENT_FAILURE=", "PLAYWRIGHT_SAVE_AS_ATTEMPTED=True",
          "PLAYWRIGHT_SAVE_AS_SUCCESS=True", "DOWNLOAD_STRATEGY_SELECTED=playwright_save_as"}) {
        EXPECT_TRUE(logged(line)) << line;
    }
    EXPECT_TRUE(logged("PLAYWRIGHT_SAVE_AS_SIZE=" + std::to_string(png.size())));
    EXPECT_EQ(_events.front(), "DOWNLOAD_EVENT_RECEIVED|ChatGPT Image.png");
    EXPECT_EQ(_events.back(), "DOWNLOAD_VALIDATED|120x80");
}

// A save that yields zero bytes counts as a failed strategy, not as a result. The real file is
// written after the snapshot and under the announced name, so the collector can take it as this
// download's copy.
TEST_F(CollectorBrowserTest, EmptySaveAsFallsBackToTheWatchedFolders) {
    const QByteArray png = encoded_image("PNG", 30, 20);
    DownloadFileCollector collector(_page.get(), settings());
    const FileSnapshot before = collector.snapshot();
    const auto event = download(collector_test::attachment("", "empty.png"));
    // The browser's own copy shows up in a watched folder under the name it announced.
    write_file(downloads() / "empty.png", png);

    const DownloadResult result = collector.collect(event.get(), before);

    ASSERT_TRUE(result.success) << result.error_message.value_or("");
    EXPECT_EQ(result.strategy, "configured_download_copy");
    EXPECT_TRUE(result.save_as_attempted && result.save_as_empty_fallback && result.native_file_found);
    EXPECT_FALSE(result.save_as_succeeded);
    EXPECT_EQ(result.save_as_size, 0);
    // The error of the first strategy stays in the result although the second one succeeded.
    EXPECT_EQ(result.save_as_error, "save_as produced an empty file");
    // The outer parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the list at its comma.
    EXPECT_EQ(result.strategy_attempts,
              (std::vector<std::string>{"playwright_save_as", "configured_download_copy"}));
    EXPECT_TRUE(logged("PLAYWRIGHT_SAVE_AS_EMPTY_FALLBACK=True"));
    EXPECT_EQ(read_file(*result.destination_path), png);
    EXPECT_EQ(entry_names(output()), std::vector<std::string>{"photo_result.png"});
}

TEST_F(CollectorBrowserTest, FailedDownloadSkipsSaveAsAndGivesNoFileEvenUnderItsName) {
    const QByteArray png = encoded_image("PNG", 200, 200);
    for (const bool file_in_folder : {true, false}) {
        SCOPED_TRACE(file_in_folder ? "a file of its name shows up in the folder" : "nothing shows up");
        QTemporaryDir fresh;
        // Gives each round an empty folder. `fresh` now owns the previous one and deletes it at
        // the end of the round.
        _root.swap(fresh);
        fs::create_directories(downloads());
        // Without this, a line logged in the first round could satisfy the check in the second.
        _lines.clear();
        // Time enough for a busy browser to report the cut transfer; the case
        // with an empty folder waits all of it.
        DownloadFileCollector collector(_page.get(), settings(5.0));
        const FileSnapshot before = collector.snapshot();
        const auto event = download(collector_test::attachment(as_string(png), "broken.png", 0, true));
        // A cancelled download wrote no file: one under its name is someone else's.
        if (file_in_folder) write_file(downloads() / "broken.png", png);

        const DownloadResult result = collector.collect(event.get(), before);

        ASSERT_TRUE(result.event_failure.has_value());
        // The browser's own word, spelled with one l; a stop asked for by the caller gives the
        // code DOWNLOAD_CANCELLED instead.
        EXPECT_EQ(*result.event_failure, "canceled");
        EXPECT_TRUE(logged("DOWNLOAD_EVENT_FAILURE=" + *result.event_failure));
        EXPECT_FALSE(result.save_as_attempted);
        EXPECT_FALSE(result.download_path_available);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error_code, "ALL_DOWNLOAD_STRATEGIES_FAILED");
        // The error code speaks of failed strategies, yet none is listed: a failed event rules
        // them out before they are tried.
        EXPECT_TRUE(result.strategy_attempts.empty());
        EXPECT_TRUE(entry_names(output()).empty());
        // The unrelated file must also be left in place, unchanged.
        if (file_in_folder) {
            EXPECT_EQ(read_file(downloads() / "broken.png"), png);
        }
    }
}

TEST_F(CollectorBrowserTest, DriversLocalCopyIsTakenWhenTheEventAndTheFoldersGiveNothingInTime) {
    // The transfer outlasts the wait for the event's outcome and the folder
    // strategy's time-out, then finishes in the driver's own downloads folder.
    const QByteArray png = encoded_image("PNG", 64, 64);
    // The 3000 ms pause below must stay longer than these 2 seconds. With a shorter one the
    // transfer could end in time for save_as, which this test expects not to be attempted.
    DownloadFileCollector collector(_page.get(), settings(2.0));
    const FileSnapshot before = collector.snapshot();
    const auto event = download(collector_test::attachment(as_string(png), "slow.png", 3000));

    const DownloadResult result = collector.collect(event.get(), before);

    ASSERT_TRUE(result.success) << result.error_message.value_or("");
    EXPECT_EQ(result.strategy, "playwright_download_path");
    EXPECT_EQ(result.selected_native_source, "playwright_path");
    EXPECT_TRUE(result.download_path_available && result.copied_to_output);
    EXPECT_FALSE(result.save_as_attempted || result.native_file_found);
    // A success can carry an event failure: here it records that the wait ran out, not that the
    // transfer broke.
    ASSERT_TRUE(result.event_failure.has_value());
    EXPECT_TRUE(result.event_failure->starts_with("TimeoutError: ")) << *result.event_failure;
    EXPECT_EQ(result.strategy_attempts, std::vector<std::string>{"playwright_download_path"});
    EXPECT_EQ(read_file(*result.destination_path), png);
    EXPECT_TRUE(fs::exists(*result.source_path));  // the driver's copy is only read
}

TEST_F(CollectorBrowserTest, StopWhileTheTransferRunsOrTheSavedCopySettlesLeavesNoTemporaryFile) {
    struct Case {
        const char* wait;
        int pause_ms;
        const char* line_prefix;
        int after;
    };
    // Each stop is placed by a log line and a number of checks instead of by a clock, so it lands
    // in the intended wait however slow the machine is.
    const Case cases[] = {
        {"waiting for the transfer to end", 3000, "NATIVE_WATCH_DIRECTORIES=", 3},
        {"waiting for the saved copy to settle", 0, "PLAYWRIGHT_SAVE_AS_SIZE=", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        QTemporaryDir fresh;
        _root.swap(fresh);
        fs::create_directories(downloads());
        _stop_after_line = {c.line_prefix, c.after};
        // Drops a countdown the previous case may have left unspent.
        _stop_countdown = -1;
        DownloadFileCollector collector(_page.get(), settings());
        const FileSnapshot before = collector.snapshot();
        const auto event = download(
            collector_test::attachment(as_string(encoded_image("PNG", 50, 50)), "stop.png", c.pause_ms));

        EXPECT_THROW(collector.collect(event.get(), before), DownloadCancelled);
        // collect() threw and returned nothing, so the outcome is read from the collector, which
        // must have filled in its result before throwing.
        EXPECT_EQ(collector.result().error_code, "DOWNLOAD_CANCELLED");
        EXPECT_EQ(collector.result().error_message, "Download cancelled");
        EXPECT_FALSE(collector.result().output_temp_path);
        EXPECT_TRUE(entry_names(output()).empty());
    }
}

}  // namespace
