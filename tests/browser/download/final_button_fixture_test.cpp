// The share dialog's own download control on fixture pages: the selector pass and
// the label walk, the controls never taken, and the final click with the collector.

#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/download/download_fixture.h"

namespace {

using morvane::AutomationFailure;
using morvane::DownloadTestAccess;
using morvane::FinalDownloadResult;
using morvane::testing::DownloadBrowserTest;

// The content goes in unescaped, so a case can bring its own markup. Tests reach the dialog by the
// id d. The minimum size gives a button with nothing but a small icon a proper box.
std::string dialog_page(const std::string& content) {
    return R"HTML(<!doctype html><html><head><meta charset="utf-8"><style>
button { min-width: 40px; height: 30px; }
</style></head><body><div role="dialog" id="d">)HTML" +
           content + "</div></body></html>";
}

// EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value. A
// missing file thus yields an empty string after the recorded failure.
std::string fixture_bytes(const std::string& name) {
    QFile file(QString(MORVANE_SOURCE_DIR) + "/tests/fixtures/" + QString::fromStdString(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
}

using FinalControlSearchTest = DownloadBrowserTest;

// The selector text records how the control was found. A listed selector is named as it is.
// Otherwise the walk starts at the element holding the label and counts the levels it climbs:
// ancestor(0) when that element is the button, ancestor(1) when the button is its parent, and
// wrapper(1) when the button sits beside it inside the parent.
TEST_F(FinalControlSearchTest, SelectorPassThenLabelWalk) {
    struct Case {
        std::string name;
        std::string content;
        std::string selector;  // empty: nothing usable
        std::string label;
        std::vector<std::string> reasons;
    };
    // In the exclusion row both controls read Download, but an aria-label or a title with share
    // words outweighs the visible text. The capitals in COPY LINK show that case does not matter.
    const std::vector<Case> cases = {
        {"listed selector",
         "<p>이미지</p><button>다운로드</button>",
         "button:has-text('다운로드')",
         "다운로드",
         {}},
        {"text directly in the button", "<button>Save</button>", "text=Save:ancestor(0)", "Save", {}},
        {"text in a span inside the button",
         "<button><span>Save</span></button>",
         "text=Save:ancestor(1)",
         "Save",
         {}},
        {"icon next to a caption",
         "<div><span>Save</span><button><svg width='12' height='12'></svg></button></div>",
         "text=Save:wrapper(1) button",
         "Save",
         {}},
        {"share or copy-link words exclude a download control",
         "<button aria-label='Share'>Download</button><a title='COPY LINK' href='#'>Download</a>",
         "",
         "",
         {}},
        {"disabled control", "<button disabled>Download</button>", "", "", {"disabled"}},
        {"hidden control", "<button style='display:none'>Download</button>", "", "", {"not_visible"}},
    };
    for (const Case& c : cases) {
        open_fixture(dialog_page(c.content));
        auto automation = this->automation();
        DownloadTestAccess access(*automation);
        const FinalDownloadResult result = access.find_final_download_button(page->locator("#d"));
        EXPECT_EQ(result.final_button_found, !c.selector.empty()) << c.name;
        EXPECT_EQ(result.final_button_selector, c.selector) << c.name;
        EXPECT_EQ(result.label, c.label) << c.name;
        // The reasons are looked up one by one and the whole list is not compared, so a control
        // turned down more than once, or for a further reason, does not fail the case.
        for (const std::string& reason : c.reasons) {
            EXPECT_NE(std::find(access.rejection_reasons().begin(), access.rejection_reasons().end(), reason),
                      access.rejection_reasons().end())
                << c.name << ": " << reason;
        }
        // A hidden control must be reported as hidden and not as disabled too, or the diagnostics
        // would point to the wrong cause.
        if (c.reasons == std::vector<std::string>{"not_visible"}) {
            EXPECT_EQ(
                std::count(access.rejection_reasons().begin(), access.rejection_reasons().end(), "disabled"),
                0)
                << c.name;
        }
    }
}

using FinalClickTest = DownloadBrowserTest;

TEST_F(FinalClickTest, ResultFromTheEventOrLateFromTheDownloadFolder) {
    const std::string png = fixture_bytes("photo_portrait.png");
    // The attachment header makes the browser save the response instead of showing it, so a click
    // on the link counts as a download.
    server->add("/generated.png",
                {200, "image/png", png, {{"Content-Disposition", "attachment; filename=\"generated.png\""}}});
    struct Case {
        std::string name;
        int delay_ms;  // the page starts the download this long after the click
        std::string strategy;
        bool event_received;
    };
    // The event grace of the options is 500 ms: a download started later is missed as an event.
    const std::vector<Case> cases = {
        {"event at once", 0, "playwright_save_as", true},
        {"late event", 1200, "runtime_download_copy", false},
    };
    // With a delay of 1200 ms the download starts 700 ms after the 500 ms grace has run out, but
    // well within the folder wait of 2 s that follows. The event is missed and the file still
    // found.
    for (const Case& c : cases) {
        open_fixture(dialog_page(
            "<button onclick=\"setTimeout(() => { const a = document.createElement('a'); "
            "a.href = '/generated.png'; a.download = ''; document.body.append(a); a.click(); }, " +
            std::to_string(c.delay_ms) + ")\">Download</button>"));
        auto automation = this->automation();
        DownloadTestAccess access(*automation);
        const FinalDownloadResult button = access.find_final_download_button(page->locator("#d"));
        ASSERT_TRUE(button.final_button_found) << c.name;
        // The collector is made before the click, so it already exists when the page starts the
        // download.
        auto collector = access.collector(output_dir, "photo.jpg");
        const morvane::DownloadResult result =
            access.download_from_final_button(button, "photo.jpg", *collector);

        EXPECT_EQ(result.strategy, c.strategy) << c.name;
        EXPECT_EQ(result.path, output_dir / "photo_result.png") << c.name;
        // Opened as binary and read to the end, so the comparison covers every byte of the file.
        std::ifstream saved(result.path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), png) << c.name;
        EXPECT_EQ(*access.diagnostics().find("final_download_event_received"), c.event_received) << c.name;
        EXPECT_EQ(automation->generation_workflow_step(),
                  morvane::GenerationWorkflowStep::DOWNLOAD_COMPLETED);
        // The browser's own copy in the runtime folder is our download: only the result stays.
        for (const auto& entry : std::filesystem::directory_iterator(browser->downloads_dir()))
            ADD_FAILURE() << c.name << ": left in the download folder: " << entry.path();
        // Both cases write the same name, so the second must not find the result of the first.
        std::filesystem::remove(result.path);
    }
}

// The button has no handler, so neither the event nor a file can come, and both waits have to run
// out.
TEST_F(FinalClickTest, NoEventAndNoFileFailsAfterBothTimeouts) {
    open_fixture(dialog_page("<button>Download</button>"));
    auto automation = this->automation();
    DownloadTestAccess access(*automation);
    const FinalDownloadResult button = access.find_final_download_button(page->locator("#d"));
    ASSERT_TRUE(button.final_button_found);
    auto collector = access.collector(output_dir, "photo.jpg");
    try {
        access.download_from_final_button(button, "photo.jpg", *collector);
        FAIL() << "no failure";
    } catch (const AutomationFailure& failure) {
        EXPECT_EQ(failure.code(), "FINAL_DOWNLOAD_EVENT_TIMEOUT");
        ASSERT_TRUE(failure.artifact_dir());
        const auto report = morvane::testing::read_report(*failure.artifact_dir());
        EXPECT_EQ(report["error_code"], "FINAL_DOWNLOAD_EVENT_TIMEOUT");
        // This is true even though the page starts nothing, so it does not prove that a download
        // began; the received flags below tell that.
        EXPECT_EQ(report["download_event_started"], true);
        EXPECT_EQ(report["download_event_received"], false);
        EXPECT_EQ(report["final_download_button_clicked"], true);
        EXPECT_EQ(report["final_download_event_received"], false);
        // The folder wait ran its full time-out (2 s in the options) after the event grace.
        EXPECT_GE(report["download_elapsed_seconds"].get<double>(), 2.0);
    }
    // is_empty throws for a missing path, so this also requires the output folder to exist after
    // the failure.
    EXPECT_TRUE(std::filesystem::is_empty(output_dir));
}

}  // namespace
