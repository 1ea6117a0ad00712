// The normal scenario's page facts, through our driver in a real Chromium.
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <regex>
#include <set>

#include "browser/sim/sim_page_fixture.h"
#include "cdp/download.h"

namespace morvane::test {
namespace {

using nlohmann::json;

// Watches the page from inside: transient states (upload progress, busy signals, the
// progressive frames) are recorded as they happen, so no test depends on catching them.
const char* const kRecorder = R"(() => {
  const log = window.__simRecord = { progressSeen: false, sendEnabledWhileUploading: false, busySeen: false,
    shimmerSeen: false, skeletonSeen: false, streamingSeen: false, stopSeen: false, frames: [] };
  const look = () => {
    const progress = document.querySelector("[data-testid*='upload-progress']");
    const send = document.querySelector("button[data-testid='send-button']");
    if (progress) log.progressSeen = true;
    if (progress && send && !send.disabled) log.sendEnabledWhileUploading = true;
    if (document.querySelector("[aria-busy='true']")) log.busySeen = true;
    if (document.querySelector("[class*='shimmer']")) log.shimmerSeen = true;
    if (document.querySelector("[class*='skeleton']")) log.skeletonSeen = true;
    if (document.querySelector("[data-testid*='streaming']")) log.streamingSeen = true;
    if (document.querySelector("button[data-testid='stop-button']")) log.stopSeen = true;
  };
  new MutationObserver(look).observe(document.documentElement, { subtree: true, childList: true, attributes: true });
  document.addEventListener('load', (event) => {
    const img = event.target;
    if (img.tagName === 'IMG' && img.closest("[data-message-author-role='assistant']")) {
      log.frames.push({ src: img.currentSrc, width: img.naturalWidth, height: img.naturalHeight,
                        busy: !!document.querySelector("[aria-busy='true']") });
    }
  }, true);
  look();
})";

// Returns a JSON copy of what kRecorder has gathered so far. The recorder must have run in the
// same document: loading a new page drops window.__simRecord.
json record(cdp::Page& page) {
    return page.evaluate("() => window.__simRecord");
}

// All elements that any CSS candidate of the table matches and that are rendered.
int distinct_visible_matches(cdp::Page& page, std::string_view table_name) {
    json candidates = json::array();
    // Candidates with the text= prefix belong to the driver, and querySelectorAll would throw on
    // them. Nothing else is filtered, so a table holding another driver form such as :has-text()
    // cannot be counted here.
    for (std::string_view c : table(table_name)) {
        if (c.rfind("text=", 0) != 0) candidates.push_back(std::string(c));
    }
    // The Set keeps an element matched by several candidates from counting twice: two selectors
    // hitting one textarea give 1. An ancestor with display none leaves a zero-sized box, so the
    // size check drops its children too.
    return page
        .evaluate(R"((list) => { const seen = new Set();
          for (const s of list) for (const e of document.querySelectorAll(s)) {
            const r = e.getBoundingClientRect(); const st = getComputedStyle(e);
            if (r.width > 0 && r.height > 0 && st.visibility !== 'hidden' && st.display !== 'none') seen.add(e); }
          return seen.size; })",
                  candidates)
        .get<int>();
}

// The blank line matters: the simulator's recorded prompt is compared with this text exactly, so
// the composer must keep paragraph breaks.
const std::string kPrompt =
    "사진 속 모든 사람의 얼굴을 서로 다른 가상의 얼굴로 바꿔 주세요.\n\n자세, 옷, 배경과 구도는 그대로 "
    "유지해 주세요.";

// winner() stops at the first usable candidate and would not notice a rival, so the distinct
// element counts are what prove that the composer and the send button are unique.
TEST_F(SimPageTest, StartPageComposerAndNewChatAreUnambiguous) {
    open("normal");
    EXPECT_EQ(winner("MESSAGE_INPUT_SELECTORS"), "textarea[data-testid='prompt-textarea']");
    EXPECT_EQ(distinct_visible_matches(*page, "MESSAGE_INPUT_SELECTORS"), 1);
    EXPECT_EQ(distinct_visible_matches(*page, "SEND_BUTTON_SELECTORS"), 1);
    EXPECT_EQ(page->locator("a[data-testid='create-new-chat-button']").count(), 1);
    EXPECT_EQ(page->locator("input[type='file'][accept*='image']").count(), 1);
    // The send button starts disabled in both ways.
    const cdp::Locator send = page->locator("button[data-testid='send-button']");
    EXPECT_FALSE(send.is_enabled());
    EXPECT_EQ(send.get_attribute("aria-disabled"), "true");
    // The header's share button is the conversation's, and says so.
    const cdp::Locator header_share = page->locator("header button[aria-label*='공유']");
    ASSERT_EQ(header_share.count(), 1);
    EXPECT_EQ(header_share.get_attribute("data-testid"), "share-chat-button");
    EXPECT_EQ(selectors::count_matches(*page, table("DOWNLOAD_BUTTON_SELECTORS")), 0);
}

TEST_F(SimPageTest, AttachmentShowsProgressThenPreviewAndGatesTheSendButton) {
    open("normal");
    // Installed after open(), since navigation replaces window, and before attach(), so that the
    // upload is watched from its first change.
    page->evaluate(kRecorder);
    attach("photo_landscape.jpg");
    // Cannot pass too early: the send button of an empty composer is disabled, so it becomes ready
    // only through the attachment.
    wait_for_upload();

    const std::pair<const char*, const char*> winners[] = {
        {"ATTACHMENT_PREVIEW_SELECTORS", "[data-testid*='attachment']"},
        {"ATTACHMENT_CHIP_SELECTORS", "[data-testid*='attachment-chip']"},
        {"ATTACHMENT_THUMBNAIL_SELECTORS", "[data-testid*='attachment'] img"},
        {"ATTACHMENT_REMOVE_SELECTORS", "button[aria-label*='제거']"},
    };
    for (const auto& [name, expected] : winners) EXPECT_EQ(winner(name), expected) << name;
    const auto file_name = selectors::attachment_filename_selectors("photo_landscape.jpg");
    // Both filename selectors are checked by hand, because a lookup over the list would stop at
    // the first that matches.
    EXPECT_TRUE(visible(file_name[0]));
    EXPECT_TRUE(visible(file_name[1]));
    const json seen = record(*page);
    // Must hold for the next check to mean anything: with no progress element seen,
    // sendEnabledWhileUploading stays false whatever the button does.
    EXPECT_TRUE(seen["progressSeen"]);
    EXPECT_FALSE(seen["sendEnabledWhileUploading"]);
    EXPECT_TRUE(send_button_ready()) << "an attachment alone makes a message";

    // Removing the photograph takes every attachment signal away and disables sending.
    page->locator("button[aria-label*='제거']").click();
    wait_until([&] { return !winner("ATTACHMENT_PREVIEW_SELECTORS"); }, "the preview to go");
    EXPECT_FALSE(winner("ATTACHMENT_CHIP_SELECTORS"));
    EXPECT_FALSE(send_button_ready());
}

// Checks one exchange from three sides: the flags and frames recorded in the page, the page after
// the reply has settled, and the simulator's own account of what it received and served.
TEST_F(SimPageTest, SendingShowsBusySignalsThenAProgressiveThenFinalImage) {
    open("normal");
    page->evaluate(kRecorder);
    run_exchange(kPrompt);

    // regex_match must cover the whole address, so the ?scenario= query that open() added has to
    // be gone. The address must change without a new document, or the recorder's log read below
    // would be lost.
    EXPECT_TRUE(std::regex_match(page->url(), std::regex(".*/c/[0-9a-f-]{36}$"))) << page->url();
    EXPECT_EQ(selectors::count_matches(*page, table("USER_MESSAGE_SELECTORS")), 1);
    EXPECT_EQ(selectors::count_matches(*page, table("ASSISTANT_MESSAGE_SELECTORS")), 1);
    EXPECT_EQ(page->locator("[data-message-author-role='user'] img").count(), 1);
    EXPECT_EQ(page->locator("text=자세, 옷, 배경과 구도는").count(), 1);

    const json seen = record(*page);
    // Flags are set once and not cleared, so they still show states that ended before this point.
    for (const char* flag : {"busySeen", "shimmerSeen", "skeletonSeen", "streamingSeen", "stopSeen"}) {
        EXPECT_TRUE(seen[flag]) << flag;
    }
    // Partial frames grow, each a new source, while the reply is busy; the last frame is the final image.
    const json& frames = seen["frames"];
    // Four loads come from the fixture's default generation; use_quick_generation() would ask for
    // a single image step, with no growth to compare.
    ASSERT_EQ(frames.size(), 4u) << frames.dump();
    std::set<std::string> sources;
    // With four frames, widths are compared for the pairs 0-1, 1-2 and 2-3, and busy is required
    // for frames 0 to 2. The last frame's busy flag is left open, as the reply may end around its
    // load.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        sources.insert(frames[i]["src"].get<std::string>());
        if (i > 0) {
            EXPECT_GT(frames[i]["width"].get<int>(), frames[i - 1]["width"].get<int>());
        }
        if (i + 1 < frames.size()) {
            EXPECT_TRUE(frames[i]["busy"].get<bool>()) << "partial frame " << i;
        }
    }
    EXPECT_EQ(sources.size(), frames.size());

    EXPECT_FALSE(winner("GENERATION_INDICATOR_SELECTORS"));
    EXPECT_FALSE(winner("GENERATION_LOADING_SELECTORS"));
    EXPECT_TRUE(winner("MESSAGE_INPUT_SELECTORS"));

    const json state = sim->state();
    ASSERT_EQ(state["prompts"].size(), 1u);
    EXPECT_EQ(state["prompts"][0]["text"], kPrompt);
    ASSERT_EQ(state["uploads"].size(), 1u);
    const std::string photo = read_file(fixture("photo_landscape.jpg"));
    EXPECT_EQ(state["uploads"][0]["name"], "photo_landscape.jpg");
    EXPECT_EQ(state["uploads"][0]["size"], photo.size());
    EXPECT_EQ(state["uploads"][0]["sha256"], sha256_hex(photo));
    ASSERT_EQ(state["images"].size(), 1u);
    // The state lists a server-relative address for the image while currentSrc is absolute, so
    // url() joins it to the base before comparing.
    const std::string final_src = frames.back()["src"];
    EXPECT_EQ(final_src, sim->url(state["images"][0]["url"].get<std::string>()));
    EXPECT_EQ(frames.back()["width"], state["images"][0]["width"]);
    EXPECT_GE(frames.back()["width"].get<int>(), 256);
}

TEST_F(SimPageTest, FinishedImageHasItsOwnShareControlAtItsCornerAmongDecoys) {
    use_quick_generation();
    open("normal");
    run_exchange();

    // An empty selector removes EMPTY_CHAT_SELECTORS from the base map, and expect_catalogue()
    // then demands that the table find nothing. The same holds for tables not named at all, apart
    // from its skip list, so busy or dialog elements left on the page fail the test.
    const auto finished = winners_with(
        usable_chat_winners(), {{"EMPTY_CHAT_SELECTORS", ""},
                                {"USER_MESSAGE_SELECTORS", "[data-message-author-role='user']"},
                                {"ASSISTANT_MESSAGE_SELECTORS", "[data-message-author-role='assistant']"},
                                {"GENERATED_IMAGE_SELECTORS", "[data-message-author-role='assistant'] img"}});
    expect_catalogue(finished);

    const cdp::Locator share =
        page->locator("[data-message-author-role='assistant'] button[aria-label='이 이미지 공유']");
    ASSERT_EQ(share.count(), 1);
    const auto share_box = share.bounding_box();
    const auto image_box = latest_image().bounding_box();
    ASSERT_TRUE(share_box && image_box);
    // Distance from the centre of the share button to the bottom right corner of the image. A
    // centre 30 px left of and 30 px above the corner gives about 42, within the limit of 120; 90
    // px each way gives about 127 and fails.
    const double dx = share_box->x + share_box->width / 2 - (image_box->x + image_box->width);
    const double dy = share_box->y + share_box->height / 2 - (image_box->y + image_box->height);
    EXPECT_LE(std::hypot(dx, dy), 120.0);
    EXPECT_GE(share_box->width, 20);
    EXPECT_LE(share_box->width, 80);
    EXPECT_GE(share_box->height, 20);
    EXPECT_LE(share_box->height, 80);
    EXPECT_EQ(share.locator("svg").count(), 1);
    // The control sits in the image's own media wrapper, the card that holds both.
    EXPECT_TRUE(latest_image()
                    .evaluate(R"((img) => {
                      const media = 'figure, [data-testid*="image"], [class*="media"], [class*="image"], ' +
                                    '[class*="rounded"], [class*="aspect"]';
                      const wrapper = img.closest(media);
                      const share = document.querySelector("button[aria-label='이 이미지 공유']");
                      return !!wrapper && wrapper !== img && wrapper.contains(share) && !share.closest('header, nav, aside, form');
                    })")
                    .get<bool>());

    // Every other control of the image and of the reply names an excluded action,
    // except the reply's own share, which shares the conversation.
    const cdp::Locator controls = page->locator("[data-message-author-role='assistant'] button");
    int decoys = 0;
    for (int i = 0; i < controls.count(); ++i) {
        const std::string semantic = control_semantic(controls.nth(i));
        // The comparison is with the whole joined text, so a share button is skipped only if its
        // label, title, test id and text add nothing beyond this name. Extra text makes it a decoy
        // that must contain an excluded word.
        if (semantic == "이 이미지 공유" || semantic == "공유") continue;
        ++decoys;
        EXPECT_TRUE(contains_excluded_word(semantic)) << semantic;
    }
    // Pins the count, because the loop alone would also pass with no buttons at all.
    EXPECT_EQ(decoys, 9);
    EXPECT_EQ(page->locator("[data-message-author-role='assistant'] .reply-actions button[aria-label='공유']")
                  .count(),
              1);
}

TEST_F(SimPageTest, ShareDialogDownloadsExactlyTheServedImageAndCloses) {
    use_quick_generation();
    open("normal");
    run_exchange();
    const json image = sim->state()["images"][0];
    page->locator("button[aria-label='이 이미지 공유']").click();

    wait_until([&] { return winner("SHARE_MODAL_SELECTORS").has_value(); }, "the share dialog");
    EXPECT_EQ(winner("SHARE_MODAL_SELECTORS"), "[role='dialog']");
    const cdp::Locator dialog = page->locator("[role='dialog']");
    ASSERT_EQ(dialog.count(), 1);
    EXPECT_EQ(dialog.get_attribute("aria-modal"), "true");
    // LOGIN_DIALOG_SELECTORS is expected to match too: its candidates include the bare
    // [role='dialog'], so that table alone cannot tell a login prompt from this dialog. The
    // composer and the other chat controls must still be found while the dialog is open.
    expect_catalogue(winners_with(
        usable_chat_winners(), {{"EMPTY_CHAT_SELECTORS", ""},
                                {"USER_MESSAGE_SELECTORS", "[data-message-author-role='user']"},
                                {"ASSISTANT_MESSAGE_SELECTORS", "[data-message-author-role='assistant']"},
                                {"GENERATED_IMAGE_SELECTORS", "[data-message-author-role='assistant'] img"},
                                {"SHARE_MODAL_SELECTORS", "[role='dialog']"},
                                {"LOGIN_DIALOG_SELECTORS", "[role='dialog']"},
                                {"FINAL_DOWNLOAD_BUTTON_SELECTORS", "button:has-text('다운로드')"},
                                {"DOWNLOAD_BUTTON_SELECTORS", "button[data-testid*='download']"}}));
    std::string text = dialog.inner_text();
    // Lower case is for the Latin site names in the list; the Korean signals have no case. The
    // cast to unsigned char is needed because tolower is undefined for negative values, which
    // UTF-8 bytes can give as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* signal : {"다운로드", "링크 복사", "linkedin", "reddit"}) {
        EXPECT_NE(text.find(signal), std::string::npos) << signal;
    }
    EXPECT_EQ(dialog.locator("textarea, [contenteditable='true']").count(), 0);
    EXPECT_EQ(dialog.locator("button[aria-label*='닫기']").count(), 1);

    const cdp::Locator download_button =
        dialog.locator(std::string(table("FINAL_DOWNLOAD_BUTTON_SELECTORS")[0]));
    ASSERT_EQ(download_button.count(), 1);
    const std::string semantic = control_semantic(download_button);
    for (const char* excluded : {"링크 복사", "copy link", "share", "공유", "close", "닫기"}) {
        EXPECT_EQ(semantic.find(excluded), std::string::npos) << semantic;
    }

    // The expectation is set up before the click, since a download that starts at once could
    // otherwise be missed; value() then yields it.
    cdp::DownloadExpectation expectation = page->expect_download(kPageWaitMs);
    download_button.click();
    const std::shared_ptr<cdp::Download> download = expectation.value();
    EXPECT_EQ(download->suggested_filename(), "생성된 이미지 " + image["id"].get<std::string>() + ".png");
    QTemporaryDir target;
    const std::filesystem::path saved = std::filesystem::path(target.path().toStdString()) / "result.png";
    download->save_as(saved);
    const std::string bytes = read_file(saved);
    EXPECT_EQ(sha256_hex(bytes), image["sha256"]);
    QImage decoded;
    // Naming the format stops Qt from guessing it, so data of another type under a .png name fails
    // to load.
    EXPECT_TRUE(decoded.loadFromData(QByteArray::fromStdString(bytes), "PNG"));
    EXPECT_EQ(decoded.width(), image["width"]);
    const json downloads = sim->state()["downloads"];
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0]["sha256"], image["sha256"]);
    EXPECT_TRUE(winner("SHARE_MODAL_SELECTORS")) << "the dialog stays open after the download";

    // Escape closes it, backdrop included; so does its close button.
    page->keyboard().press("Escape");
    wait_until([&] { return !winner("SHARE_MODAL_SELECTORS"); }, "Escape to close the dialog");
    // A backdrop left behind would cover the page and could catch the next click on the share
    // button.
    EXPECT_EQ(page->locator("[class*='backdrop']").count(), 0);
    page->locator("button[aria-label='이 이미지 공유']").click();
    wait_until([&] { return winner("SHARE_MODAL_SELECTORS").has_value(); }, "the dialog again");
    page->locator("[role='dialog'] button[aria-label*='닫기']").click();
    wait_until([&] { return !winner("SHARE_MODAL_SELECTORS"); }, "the close button to close the dialog");
}

TEST_F(SimPageTest, NewChatLinkAndStartAddressBothGiveAnEmptyChat) {
    use_quick_generation();
    open("normal");
    run_exchange();
    // Sets the starting point: without it, the wait below could be met by a welcome screen that
    // never went away.
    EXPECT_FALSE(winner("EMPTY_CHAT_SELECTORS"));

    page->locator("a[data-testid='create-new-chat-button']").click();
    wait_until([&] { return winner("EMPTY_CHAT_SELECTORS").has_value(); }, "the welcome screen");
    EXPECT_EQ(page->url(), sim->base_url());
    EXPECT_EQ(selectors::count_matches(*page, table("USER_MESSAGE_SELECTORS")), 0);
    EXPECT_EQ(selectors::count_matches(*page, table("ASSISTANT_MESSAGE_SELECTORS")), 0);
    EXPECT_FALSE(winner("ATTACHMENT_PREVIEW_SELECTORS"));

    // The second exchange starts from the cleared chat without reopening the page, and supplies
    // the second conversation for the sidebar count.
    run_exchange();
    page->goto_url(sim->base_url(), "domcontentloaded");
    EXPECT_TRUE(winner("EMPTY_CHAT_SELECTORS"));
    EXPECT_EQ(selectors::count_matches(*page, table("USER_MESSAGE_SELECTORS")), 0);
    // The sidebar lists both conversations.
    EXPECT_EQ(page->locator("nav a[href^='/c/']").count(), 2);
}

}  // namespace
}  // namespace morvane::test

// A main of its own, because ensure_application() has to run before the fixture starts the
// simulator through QProcess.
int main(int argc, char** argv) {
    test_support::ensure_application();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
