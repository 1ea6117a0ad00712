// The whole download against the chat-service simulator in real Chromium: the share
// and the direct path end with the served image as the result, and the page's
// obstacles (an overlay, a deaf close button, a late download, a re-rendered image,
// a mistaken preserved control, a bad dialog, an unwritable output folder) end as
// they should.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/download/download_fixture.h"
#include "browser/generation/monitor_support.h"
#include "browser/sim/sim_process.h"
#include "browser/sim/sim_test_support.h"
#include "models/identity_hash.h"
#include "path_text/path_text.h"

namespace {

namespace fs = std::filesystem;
using morvane::AutomationFailure;
using morvane::DownloadTestAccess;
using morvane::GenerationWorkflowStep;
using morvane::ImageDetection;
using morvane::test::SimProcess;
using morvane::testing::EventRecorder;

/// The user's home for one test: the program finds the user's Downloads folder through
/// HOME, so that folder is a temporary one and the real home is never touched.
class ScopedHome {
  public:
    // Both members are read before qputenv overwrites HOME. _had is needed because qgetenv returns
    // an empty array for an unset variable as well as for an empty one, and the two must be put
    // back differently.
    explicit ScopedHome(const fs::path& home)
        : _had(qEnvironmentVariableIsSet("HOME")), _old(qgetenv("HOME")) {
        qputenv("HOME", path_text::to_qstring(home).toLocal8Bit());
    }
    // Runs on every way out of the scope, also when a failed ASSERT returns early, so later tests
    // in the same process see the old HOME again.
    ~ScopedHome() {
        if (_had) {
            qputenv("HOME", _old);
        } else {
            // Writing back the empty _old would leave HOME set but empty, which is not the state
            // found at the start.
            qunsetenv("HOME");
        }
    }
    // A copy would put HOME back when the first of the two goes, while the other still counts on
    // the temporary folder.
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

  private:
    bool _had;
    QByteArray _old;
};

// Adds one simulator to the base's browser and file server. The simulator lives as long as the
// suite and records images and downloads, so SetUp resets it, and the loops that compare those
// records with exact counts reset it again for each case.
class DownloadSimTest : public morvane::testing::DownloadBrowserTest {
  protected:
    // This hides the static method of the base, and GoogleTest calls only this one, so the base's
    // must be called by hand. It comes first because it sets up the application and starts the
    // browser.
    static void SetUpTestSuite() {
        DownloadBrowserTest::SetUpTestSuite();
        SimProcess::Options options;
        options.generation_ms = 600;
        options.image_steps = 1;
        sim = std::make_unique<SimProcess>(options);
    }
    // Takes down in the reverse order of the set-up: the simulator first, then the base's server
    // and browser.
    static void TearDownTestSuite() {
        sim.reset();
        DownloadBrowserTest::TearDownTestSuite();
    }
    void SetUp() override {
        DownloadBrowserTest::SetUp();
        // Tests compare the lists in state() with exact sizes, so nothing may carry over from the
        // test before.
        sim->reset();
        // Room for a loaded machine; the late-download case shortens the event grace.
        download_timeout_ms = 10000;
        // Raised from the base's 500 ms, as the time-out above is from 2000 ms. options() reads
        // both members when an automation is made, so a test that changes them must do it before
        // it calls automation().
        event_grace_ms = 3000;
    }

    /// Asks the simulated chat for an image and describes the finished one as the
    /// monitor would, without a preserved control: the download finds it itself.
    ImageDetection generated_image(const std::string& scenario) {
        page->goto_url(sim->url("?scenario=" + scenario));
        page->locator("#prompt-textarea").fill("a lighthouse at dusk");
        page->locator("[data-testid='send-button']").click();
        // The image's controls and the reply's own row come together once the image is
        // done; the image is marked in the same page turn, on the element a monitor holds.
        wait_until(
            "(() => { const reply = "
            "[...document.querySelectorAll(\"[data-message-author-role='assistant']\")].pop();"
            " const img = reply && reply.querySelector(\"[data-testid='generated-image'] img\");"
            " if (!img || !img.complete || !reply.querySelector('button')) return false;"
            " img.setAttribute('data-test-anchor', '1'); return true; })()");
        // Found by the mark, not by its place in the page. When the page puts a new element in its
        // stead, the mark is gone and this locator matches nothing, which is what the
        // rerendered_image case relies on.
        const cdp::Locator image = page->locator("img[data-test-anchor]");
        // Size and address are read in one call, so they describe the same state of the element.
        // currentSrc is what the browser really shows; src steps in while it is empty.
        const cdp::Json facts = image.evaluate(
            "(img) => ({ w: img.naturalWidth, h: img.naturalHeight, src: img.currentSrc || img.src })");
        // The stable_action fields keep their defaults, which stands for a monitor that held no
        // control. Tests that want a preserved control fill them in afterwards.
        ImageDetection detection;
        detection.image_locator = image;
        detection.natural_width = facts["w"];
        detection.natural_height = facts["h"];
        detection.src = facts["src"];
        detection.image_src_fingerprint = morvane::short_sha256(detection.src);
        detection.bounding_box = image.bounding_box();
        // The last reply is the one the script above marked the image in, since it takes the last
        // element with pop().
        detection.response_container_locator = page->locator("[data-message-author-role='assistant']").last();
        detection.image_container_locator = page->locator("[data-testid='generated-image']").last();
        return detection;
    }

    void wait_until(const std::string& expression) { morvane::testing::wait_for_page(*page, expression); }

    /// The result is the image the simulator served and recorded as downloaded, and
    /// it is the only file the download leaves behind.
    void expect_served_image(const morvane::DownloadResult& result, const std::string& name,
                             const std::string& result_name = "photo_result.png") {
        // The source name photo.jpg gives photo_result.png: the stem stays, _result is added, and
        // the ending follows the PNG that was served instead of the .jpg of the source.
        EXPECT_EQ(result.path, output_dir / result_name) << name;
        const auto state = sim->state();
        // ASSERT, because the [0] lookups below need an entry. A failure here leaves only this
        // helper; the calling test goes on.
        ASSERT_EQ(state["images"].size(), 1u) << name;
        ASSERT_EQ(state["downloads"].size(), 1u) << name;
        // One digest is held against two records, the generated image and the download as served,
        // so a right-looking file with other bytes fails.
        const std::string digest = sha256_hex(morvane::test::read_file(result.path));
        EXPECT_EQ(digest, state["images"][0]["sha256"]) << name;
        EXPECT_EQ(digest, state["downloads"][0]["sha256"]) << name;
        EXPECT_EQ(result.image_format, "PNG") << name;
        EXPECT_EQ(result.width, state["images"][0]["width"]) << name;
        std::vector<fs::path> outputs;
        for (const auto& entry : fs::directory_iterator(output_dir)) outputs.push_back(entry.path());
        // Comparing the whole listing also catches a partial or temporary file left beside the
        // result.
        EXPECT_EQ(outputs, std::vector<fs::path>{result.path}) << name;
        EXPECT_TRUE(fs::is_empty(browser->downloads_dir())) << name << ": the raw download is removed";
        EXPECT_EQ(page->locator("[role='dialog']").count(), 0) << name << ": the dialog is closed";
    }

    static std::string sha256_hex(const std::string& bytes) { return morvane::test::sha256_hex(bytes); }

    // Static because GoogleTest builds a new fixture object for each test, while the process must
    // last for the suite.
    static inline std::unique_ptr<SimProcess> sim;
};

// Two routes to the same file. normal and english go through the share dialog, where
// DOWNLOAD_STARTED follows the final button; direct_download has no dialog, and there
// DOWNLOAD_STARTED comes even before the event for the trigger's click.
TEST_F(DownloadSimTest, ShareDialogAndDirectDownloadGiveTheServedImage) {
    struct Case {
        std::string scenario;
        std::vector<std::string> events;  // in order, among others
        std::string strategy;
    };
    const std::vector<Case> cases = {
        {"normal",
         {"IMAGE_ACTION_BUTTON_FOUND", "SHARE_MODAL_OPENING", "IMAGE_ACTION_TRIGGER_CLICKED",
          "SHARE_MODAL_WAIT_STARTED", "SHARE_MODAL_FOUND", "FINAL_DOWNLOAD_BUTTON_FOUND", "DOWNLOAD_STARTED",
          "DOWNLOAD_SAVED", "DOWNLOAD_VALIDATED"},
         "playwright_save_as"},
        {"english",
         {"IMAGE_ACTION_BUTTON_FOUND", "SHARE_MODAL_OPENING", "SHARE_MODAL_FOUND",
          "FINAL_DOWNLOAD_BUTTON_FOUND", "DOWNLOAD_VALIDATED"},
         "playwright_save_as"},
        {"direct_download",
         {"IMAGE_ACTION_BUTTON_FOUND", "DIRECT_DOWNLOAD_ACTION_SELECTED", "DOWNLOAD_STARTED",
          "IMAGE_ACTION_TRIGGER_CLICKED", "DOWNLOAD_EVENT_RECEIVED", "DOWNLOAD_VALIDATED"},
         "playwright_save_as"},
    };
    for (const Case& c : cases) {
        // expect_served_image wants exactly one image, one download and one output file, so what
        // the case before left must go from both the simulator and the folder.
        sim->reset();
        fs::remove_all(output_dir);
        const ImageDetection detection = generated_image(c.scenario);
        // The variable hides the method of the same name within its own initializer, hence this->.
        auto automation = this->automation();
        EventRecorder recorder;
        const morvane::DownloadResult result =
            automation->download_generated_image(detection, "photo.jpg", output_dir, recorder.callback());
        expect_served_image(result, c.scenario);
        EXPECT_EQ(result.strategy, c.strategy) << c.scenario;
        EXPECT_EQ(automation->generation_workflow_step(), GenerationWorkflowStep::DOWNLOAD_COMPLETED);
        const std::vector<std::string> types = recorder.types();
        // Looks for the expected events as a subsequence: each search starts at the last hit, so
        // other events may lie between. With A, X, B sent, the list A, B passes and B, A fails. A
        // missing event leaves at on the end, so those after it fail too. The search does not step
        // past a hit, so a list must not name one event twice in a row.
        auto at = types.begin();
        for (const std::string& expected : c.events) {
            at = std::find(at, types.end(), expected);
            EXPECT_NE(at, types.end()) << c.scenario << ": " << expected << " in order\n" << recorder.dump();
        }
        // The event order alone would not notice a needless wait for a dialog, since extra events
        // are allowed there.
        if (c.scenario == "direct_download") {
            EXPECT_EQ(std::count(types.begin(), types.end(), "SHARE_MODAL_WAIT_STARTED"), 0);
        }
    }
}

// The one test here where a real monitor supplies the detection. The same automation sends the
// photo, watches the reply and downloads, so its workflow state and the control it held carry over
// from one stage to the next.
TEST_F(DownloadSimTest, MonitoredImageDownloadsThroughItsPreservedControl) {
    for (const std::string scenario : {"normal", "direct_download"}) {
        sim->reset();
        fs::remove_all(output_dir);
        page->goto_url(sim->url("?scenario=" + scenario));
        // The message box must be on the page before the automation starts to work with it.
        wait_until("document.querySelector(\"textarea[data-testid='prompt-textarea']\")");
        // Starts from the fixture's download timings and adds short ones for the monitor, such as
        // a look at the image every 250 ms.
        morvane::ChatGptAutomationOptions options = this->options();
        options.generation_image_poll_interval_ms = 250;
        options.generation_image_stable_checks = 2;
        options.dom_stable_ms = 1000;
        // Built directly, because the fixture's automation() takes the unchanged options() and the
        // file server's address, not the simulator's.
        morvane::ChatGptAutomation automation(page, sim->url("/"), errors_root, options);
        const morvane::MessageSnapshot before = morvane::testing::send_photo(automation);
        const morvane::GenerationMonitorResult monitored =
            automation.monitor_generation(before, std::chrono::steady_clock::now());
        DownloadTestAccess access(automation);
        const morvane::DownloadResult result =
            automation.download_generated_image(monitored.detection, "photo_landscape.jpg", output_dir);
        expect_served_image(result, scenario, "photo_landscape_result.png");
        // Tells the preserved control from one found by a new search; without this check the test
        // would pass on either.
        EXPECT_EQ(*access.diagnostics().find("trigger_locator_reused"), true) << scenario;
        EXPECT_EQ(automation.generation_workflow_step(), GenerationWorkflowStep::DOWNLOAD_COMPLETED);
    }
}

// The right file alone does not show that an obstacle was met, so each case also names a trace of
// how it was passed: a diagnostic line, the way the trigger was clicked and the strategy that
// saved the file. Only action_overlay expects a forced click.
TEST_F(DownloadSimTest, PageObstaclesAreOvercome) {
    struct Case {
        std::string scenario;
        std::string line;  // a diagnostic line fragment that shows how
        std::string method;
        std::string strategy;
    };
    const std::vector<Case> cases = {
        {"action_overlay", "[SHARE_CLICK] success", "force", "playwright_save_as"},
        {"close_ignored", "[SHARE_MODAL_CLOSE] method=escape action_result=CLICKED result=SUCCESS", "normal",
         "playwright_save_as"},
        // The event comes after the grace of the options (500 ms): the file is taken from the folder.
        {"late_download", "[DOWNLOAD_COMPLETE]", "normal", "runtime_download_copy"},
        {"rerendered_image", "[DOWNLOAD_COMPLETE]", "normal", "playwright_save_as"},
    };
    for (const Case& c : cases) {
        sim->reset();
        fs::remove_all(output_dir);
        // Set before automation() is called below, since the options are copied from these members
        // at that moment. The other cases need the long grace, for they expect the file through
        // the event and not from the folder.
        event_grace_ms = c.scenario == "late_download" ? 500 : 3000;
        const ImageDetection detection = generated_image(c.scenario);
        if (c.scenario == "rerendered_image") {
            // The download may only start once the swap has happened; otherwise it could still
            // click beside the old element and the case would show nothing.
            wait_until("document.querySelector(\"[data-rerendered='true']\")");
            EXPECT_EQ(detection.image_locator->count(), 0) << "the held element is gone";
        }
        auto automation = this->automation();
        DownloadTestAccess access(*automation);
        EventRecorder recorder;
        const morvane::DownloadResult result =
            automation->download_generated_image(detection, "photo.jpg", output_dir, recorder.callback());
        expect_served_image(result, c.scenario);
        EXPECT_EQ(result.strategy, c.strategy) << c.scenario;
        EXPECT_TRUE(recorder.has_line(c.line)) << c.scenario << ": " << c.line << "\n" << recorder.dump();
        EXPECT_EQ(*access.diagnostics().find("trigger_click_method"), c.method) << c.scenario;
    }
}

// The detection looks complete: a control with a box, the type share and two sightings. The
// download must still see that the control does not belong to the image, step its state back,
// search again and end with the served file.
TEST_F(DownloadSimTest, MistakenPreservedControlIsDroppedAndTheImageSearchedAgain) {
    ImageDetection detection = generated_image("normal");
    // The monitor held the conversation's own share button by mistake.
    const cdp::Locator chat_share = page->locator("[data-testid='share-chat-button']");
    detection.stable_action_locator = chat_share;
    detection.stable_action_bbox = chat_share.bounding_box();
    detection.stable_action_type = "share";
    detection.stable_action_seen_count = 2;
    detection.stable_action_data_testid = "share-chat-button";
    auto automation = this->automation();
    DownloadTestAccess access(*automation);
    // Puts the workflow where a monitor that confirmed a share control would have left it. The
    // rollback line checked below starts at 60, so without this step there would be nothing to
    // roll back from.
    access.advance_to(GenerationWorkflowStep::SHARE_ACTION_CONFIRMED);
    EventRecorder recorder;
    const morvane::DownloadResult result =
        automation->download_generated_image(detection, "photo.jpg", output_dir, recorder.callback());
    expect_served_image(result, "preserved share-chat button");
    EXPECT_TRUE(recorder.has_line("[DOWNLOAD_ACTION_REJECT] reason=")) << recorder.dump();
    EXPECT_TRUE(recorder.has_line("[STATE_ROLLBACK] from=60 to=40 reason=invalid_generated_image_action"));
    // Shows that the control finally used came from the new search and not from the detection.
    EXPECT_NE(result.selector, "stable_action_locator");
}

// Each case spoils a good detection or picks a page without a usable control, and expects the
// download to give up before it clicks. Nothing here reads the simulator's records, so the cases
// need no reset between them.
TEST_F(DownloadSimTest, DiscoveryFailuresEndWithTheirCodes) {
    struct Case {
        std::string name;
        std::string scenario;
        // Called after the image is finished, so it may look up elements on the live page.
        std::function<void(ImageDetection&)> change;
        std::string code;
        // Whether the failure comes with a diagnostic folder; the control seen only once is
        // refused without one.
        bool folder;
    };
    // The page is read when the lambda is called, not here, where the case's chat has not been
    // opened yet.
    const auto chat_share = [this](ImageDetection& d) {
        const cdp::Locator button = page->locator("[data-testid='share-chat-button']");
        d.stable_action_locator = button;
        d.stable_action_bbox = button.bounding_box();
        d.stable_action_type = "share";
        d.stable_action_seen_count = 2;
    };
    const std::vector<Case> cases = {
        {"unknown control seen once", "normal",
         [this](ImageDetection& d) {
             // A control that does belong to the image, but with no type set and one sighting, so
             // it is the count that gets it refused.
             d.stable_action_locator = page->locator("[data-testid='generated-image'] button").last();
             d.stable_action_bbox = d.stable_action_locator->bounding_box();
             d.stable_action_seen_count = 1;
         },
         "IMAGE_ACTION_NOT_STABLE", false},
        {"image gone", "normal",
         [](ImageDetection& d) {
             // Goes up to the image's parent and asks for a video inside it: a well-formed locator
             // that matches nothing.
             d.image_locator = d.image_locator->locator("xpath=..").locator("video");
             // One pixel off, so the image still on the page does not fit the detection by its
             // size either.
             d.natural_width += 1;
         },
         "IMAGE_ANCHOR_LOST", true},
        {"only a mistaken control", "no_image_action", chat_share, "INVALID_GENERATED_IMAGE_ACTION", true},
        {"no control at all", "no_image_action", [](ImageDetection&) {}, "IMAGE_ACTION_TRIGGER_NOT_FOUND",
         true},
    };
    for (const Case& c : cases) {
        ImageDetection detection = generated_image(c.scenario);
        c.change(detection);
        auto automation = this->automation();
        // ADD_FAILURE only records, so the remaining cases still run when a download unexpectedly
        // succeeds.
        try {
            automation->download_generated_image(detection, "photo.jpg", output_dir);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const AutomationFailure& failure) {
            EXPECT_EQ(failure.code(), c.code) << c.name;
            EXPECT_EQ(failure.artifact_dir().has_value(), c.folder) << c.name;
            if (failure.artifact_dir()) {
                const auto report = morvane::testing::read_report(*failure.artifact_dir());
                EXPECT_EQ(report["selector_name"], "IMAGE_ACTION_TRIGGER_SELECTORS") << c.name;
                // Only the lost image reports no anchor. In the other two cases with a folder the
                // image is there and just its control is missing or wrong.
                EXPECT_EQ(report["image_anchor_available"], c.code != "IMAGE_ANCHOR_LOST") << c.name;
            }
        }
        EXPECT_EQ(page->locator("[role='dialog']").count(), 0) << c.name << ": nothing was clicked";
    }
}

// Here the browser does get a file, but its content is refused. The file must then move out of the
// download folder to the report, and no result may appear.
TEST_F(DownloadSimTest, ARefusedDownloadEndsWithItsCodeAndGoesWithItsReport) {
    // With nothing better to take, the folder strategy waits out its whole time-out.
    download_timeout_ms = 1500;
    for (const char* scenario : {"truncated_download", "non_image_download"}) {
        SCOPED_TRACE(scenario);
        sim->reset();
        fs::remove_all(output_dir);
        const ImageDetection detection = generated_image(scenario);
        auto automation = this->automation();
        try {
            automation->download_generated_image(detection, "photo.jpg", output_dir);
            ADD_FAILURE() << "no failure";
        } catch (const AutomationFailure& failure) {
            EXPECT_EQ(failure.code(), "DOWNLOADED_FILE_INVALID");
            ASSERT_TRUE(failure.artifact_dir());
            // The browser's file is the evidence: kept byte for byte beside the report.
            const fs::path kept = *failure.artifact_dir() / "downloads";
            std::vector<fs::path> files;
            // directory_iterator throws on a missing folder. With this check a missing one shows
            // up as a wrong count below, with a clear message.
            if (fs::exists(kept))
                for (const auto& entry : fs::directory_iterator(kept)) files.push_back(entry.path());
            ASSERT_EQ(files.size(), 1U);
            const auto state = sim->state();
            ASSERT_EQ(state["downloads"].size(), 1U);
            EXPECT_EQ(sha256_hex(morvane::test::read_file(files[0])), state["downloads"][0]["sha256"]);
        }
        EXPECT_TRUE(fs::is_empty(browser->downloads_dir())) << "nothing piles up in the download folder";
        // The folder was removed at the start of the round, so it may be missing or there without
        // files; both mean that no result was written.
        EXPECT_TRUE(!fs::exists(output_dir) || fs::is_empty(output_dir));
    }
}

// The banner's file is a complete image and comes first, so taking the first download would give
// the wrong picture. The image's size in the detection has to decide: with a change of 0 the
// second file fits, with a change of 1 neither does.
TEST_F(DownloadSimTest, ABannerDownloadBegunJustBeforeTheImagesOwnIsNeverTheResult) {
    // The case without a match waits out the folder strategy's time-out.
    download_timeout_ms = 3000;
    // A missing folder counts as empty. The order of a listing is not fixed, so callers compare
    // with one file at most or look only at the count.
    const auto files_in = [](const fs::path& folder) {
        std::vector<fs::path> files;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
        return files;
    };
    struct Case {
        std::string scenario;
        int width_change;  // to the generated image's width as the monitor saw it
    };
    for (const Case& c :
         {Case{"banner_download", 0}, Case{"banner_direct_download", 0}, Case{"banner_direct_download", 1}}) {
        SCOPED_TRACE(c.scenario + " width change " + std::to_string(c.width_change));
        sim->reset();
        fs::remove_all(output_dir);
        ImageDetection detection = generated_image(c.scenario);
        // Alters the record, not the page. If the image were 1000 wide, the detection would say
        // 1001, and the image's own download would no longer fit.
        detection.natural_width += c.width_change;
        auto automation = this->automation();
        EventRecorder recorder;
        // Declared outside the try so that the checks on the simulator and the folders are shared
        // by both outcomes. After a success code stays empty; after a failure result does.
        std::optional<morvane::DownloadResult> result;
        std::string code;
        std::optional<fs::path> report;
        try {
            result =
                automation->download_generated_image(detection, "photo.jpg", output_dir, recorder.callback());
        } catch (const AutomationFailure& failure) {
            code = failure.code();
            report = failure.artifact_dir();
        }
        const auto state = sim->state();
        // Holds for the failing case too, which shows that it fails with both files at hand and
        // not for want of a download.
        ASSERT_EQ(state["downloads"].size(), 2U) << "the banner's and the image's own";
        EXPECT_EQ(state["downloads"][0]["image"], "banner");
        if (c.width_change == 0) {
            ASSERT_TRUE(result) << code << "\n" << recorder.dump();
            EXPECT_EQ(sha256_hex(morvane::test::read_file(result->path)), state["images"][0]["sha256"]);
            EXPECT_EQ(result->width, state["images"][0]["width"]);
            EXPECT_EQ(files_in(output_dir), std::vector<fs::path>{result->path});
        } else {
            // Neither download has the generated image's size: no guess.
            EXPECT_EQ(code, "DOWNLOADED_FILE_INVALID") << recorder.dump();
            EXPECT_EQ(files_in(output_dir), std::vector<fs::path>{});
            ASSERT_TRUE(report);
            EXPECT_EQ(files_in(*report / "downloads").size(), 2U) << "both go with the report";
        }
        EXPECT_EQ(files_in(browser->downloads_dir()), std::vector<fs::path>{})
            << "the files of both downloads leave the browser's download folder";
    }
}

// Both blocks use the one image generated here. That works because the first is refused before it
// clicks, so the page is unchanged when the second begins.
TEST_F(DownloadSimTest, FailuresEndWithTheirCodes) {
    const ImageDetection detection = generated_image("normal");
    {
        // An unwritable output folder is refused before anything is clicked.
        fs::create_directories(output_dir);
        // Read and execute let the folder be listed and entered, but no file be created in it.
        // Root is not bound by these bits, so the case needs an ordinary user.
        fs::permissions(output_dir, fs::perms::owner_read | fs::perms::owner_exec);
        auto automation = this->automation();
        try {
            automation->download_generated_image(detection, "photo.jpg", output_dir);
            ADD_FAILURE() << "no failure";
        } catch (const AutomationFailure& failure) {
            EXPECT_EQ(failure.code(), "OUTPUT_PERMISSION");
            EXPECT_EQ(failure.error().message, "Output directory is not writable");
            EXPECT_FALSE(failure.artifact_dir());
        }
        EXPECT_EQ(page->locator("[role='dialog']").count(), 0) << "nothing was clicked";
        // Gives the right to write back before the next block, which must get past the folder
        // check to reach the dialog.
        fs::permissions(output_dir, fs::perms::owner_all);
    }
    {
        // The image's control opens a dialog that only offers links and share targets.
        page->evaluate(
            "() => { const own = document.querySelector(\"[data-testid='generated-image'] .image-actions "
            "button:last-child\"); const chat = "
            "document.querySelector(\"[data-testid='share-chat-button']\");"
            " own.addEventListener('click', (e) => { e.stopImmediatePropagation(); chat.click(); }, true); "
            "}");
        // The image's button now leads to the conversation's share dialog: the added listener runs
        // in the capture phase, stops the click there and clicks the other button instead.
        auto automation = this->automation();
        try {
            automation->download_generated_image(detection, "photo.jpg", output_dir);
            ADD_FAILURE() << "no failure";
        } catch (const AutomationFailure& failure) {
            EXPECT_EQ(failure.code(), "SHARE_MODAL_INVALID");
            ASSERT_TRUE(failure.artifact_dir());
            const auto report = morvane::testing::read_report(*failure.artifact_dir());
            EXPECT_EQ(report["error_code"], "SHARE_MODAL_INVALID");
            EXPECT_EQ(report["share_modal_found"], true);
            EXPECT_EQ(report["trigger_click_method"], nullptr) << "a discovery field, not a download one";
            // Together with the dialog found, this places the failure after the click: the right
            // control was used and it was the dialog that got refused.
            EXPECT_EQ(report["image_action_trigger_clicked"], true);
        }
        // The folder exists since the first block created it, so is_empty has something to look
        // at.
        EXPECT_TRUE(fs::is_empty(output_dir));
    }
}

// Runs four scenarios against two folders, eight rounds in all. In the first three the attempt
// gets no usable file of its own, so a picture that turns up during the wait would be the tempting
// answer; in late_download it competes with the real one.
TEST_F(DownloadSimTest, AStrangersFileRenamedInDuringTheWaitIsNeverTheResultAndStaysUntouched) {
    // Each case waits at most the event grace and the collector's time-out.
    download_timeout_ms = 2500;
    event_grace_ms = 1000;
    // Declared before scoped_home and so destroyed after it: HOME points back to the old place
    // before this folder is deleted.
    QTemporaryDir home_dir;
    const fs::path home = path_text::from_qstring(home_dir.path());
    const fs::path users_downloads = home / "Downloads";
    // The rename below needs its target folder to exist.
    fs::create_directories(users_downloads);
    const ScopedHome scoped_home(home);
    const std::string picture = morvane::test::read_file(morvane::test::fixture("photo_portrait.png"));
    // While the lost download's request hangs, the report's screenshot waits out the page's time-out.
    constexpr int PAGE_TIMEOUT_MS = 3000;
    page->set_default_timeout(PAGE_TIMEOUT_MS);
    struct Case {
        std::string scenario;
        std::string code;  // empty: the served image is the result
    };
    const Case cases[] = {
        {"truncated_download", "DOWNLOADED_FILE_INVALID"},
        {"non_image_download", "DOWNLOADED_FILE_INVALID"},
        {"lost_download", "FINAL_DOWNLOAD_EVENT_TIMEOUT"},
        {"late_download", ""},
    };
    const std::pair<std::string, fs::path> folders[] = {
        {"the browser's download folder", browser->downloads_dir()},
        {"the user's Downloads folder", users_downloads}};
    for (const Case& c : cases) {
        for (const auto& [folder_name, folder] : folders) {
            SCOPED_TRACE(c.scenario + ", a picture renamed into " + folder_name);
            sim->reset();
            fs::remove_all(output_dir);
            // Prepared outside both folders, so that it can arrive by a rename. That brings it in
            // whole, in a single step and with its older modification time, unlike a file seen
            // growing. Both places must be on one file system, or the rename throws.
            const fs::path prepared = root / "elsewhere" / "picture.png";
            fs::create_directories(prepared.parent_path());
            // The unnamed stream closes at the end of the statement, so the picture is fully
            // written before it is moved.
            std::ofstream(prepared, std::ios::binary) << picture;
            // Has the same stem as the photo.jpg given to the download, so its name does not mark
            // it as foreign.
            const fs::path strangers = folder / "photo.png";
            const ImageDetection detection = generated_image(c.scenario);
            auto automation = this->automation();
            EventRecorder recorder;
            const auto record = recorder.callback();
            // The diagnostic line serves as the clock: the callback runs inside the download, just
            // as the wait begins. Once moved, the prepared file is gone, so a second wait in the
            // same attempt does not try the rename again.
            const morvane::EventCallback callback = [&](const std::string& type, const std::string& message) {
                record(type, message);
                // Someone renames a picture into the folder while the program waits for the file.
                if (type == "GENERATION_DIAGNOSTIC" &&
                    message.find("[DOWNLOAD_WAIT] start") != std::string::npos && fs::exists(prepared))
                    fs::rename(prepared, strangers);
            };

            // Stays empty when the download succeeds, so one comparison with c.code covers both
            // outcomes.
            std::string code;
            std::optional<morvane::DownloadResult> result;
            try {
                result = automation->download_generated_image(detection, "photo.jpg", output_dir, callback);
            } catch (const AutomationFailure& failure) {
                code = failure.code();
            }

            EXPECT_EQ(code, c.code) << recorder.dump();
            // Also proves that the wait was reached, because only the callback puts the picture
            // here and each round removes it at the end.
            EXPECT_TRUE(fs::exists(strangers)) << "the picture stays where it was put";
            EXPECT_EQ(sha256_hex(morvane::test::read_file(strangers)), sha256_hex(picture));
            std::vector<fs::path> outputs;
            if (fs::exists(output_dir))
                for (const auto& entry : fs::directory_iterator(output_dir)) outputs.push_back(entry.path());
            if (c.code.empty()) {
                ASSERT_TRUE(result);
                const auto state = sim->state();
                ASSERT_EQ(state["downloads"].size(), 1u);
                EXPECT_EQ(sha256_hex(morvane::test::read_file(result->path)),
                          state["downloads"][0]["sha256"]);
                EXPECT_EQ(outputs, std::vector<fs::path>{result->path});
            } else {
                EXPECT_EQ(outputs, std::vector<fs::path>{});
            }
            std::vector<fs::path> left;
            for (const auto& entry : fs::directory_iterator(browser->downloads_dir()))
                left.push_back(entry.path());
            // In the rounds that use the browser's folder the picture itself must be all that is
            // left; in the others the folder must be empty.
            EXPECT_EQ(left, folder == browser->downloads_dir() ? std::vector<fs::path>{strangers}
                                                               : std::vector<fs::path>{})
                << "nothing of the attempt piles up in the browser's download folder";
            // The browser's folder is shared by the whole suite, and other tests expect it to be
            // empty after a download.
            fs::remove(strangers);
            // A fresh tab: the lost download's request would hold up the next page load.
            page->close();
            page = browser->new_page();
            // The time-out belongs to the page, so the new tab needs it set again. TearDown closes
            // the tab of the last round.
            page->set_default_timeout(PAGE_TIMEOUT_MS);
        }
    }
}

}  // namespace
