// Every other scenario's page facts, through our driver in a real Chromium.
#include <set>

#include "browser/sim/sim_page_fixture.h"
#include "cdp/dialog.h"
#include "cdp/download.h"

namespace morvane::test {
namespace {

using nlohmann::json;

// What a lookup over each table must give on a start page; tables not named must find nothing.
struct StartPage {
    // Passed to open() and used as the trace label, so a failed check names the page it came from.
    std::string scenario;
    // Maps a table's name to the selector expected to win in it. The key MESSAGE_INPUT_SELECTORS
    // doubles as the mark of a usable chat in the loop below, so leaving it out also changes the
    // expected number of file inputs.
    std::map<std::string, std::string> winners;
};

// Opens six start pages one after another in the same browser page and compares the catalogue of
// tables with the expected winners of each. The usable pages start from the shared chat winners
// and list just their differences; logged_out and security_check spell out their whole list,
// because nothing of the usable chat may be found there.
TEST_F(SimPageTest, StartPageSelectorTablesFindWhatTheyShouldAndNothingElse) {
    const auto& chat = usable_chat_winners();
    const std::vector<StartPage> pages{
        {"normal", chat},
        {"contenteditable",
         winners_with(chat, {{"MESSAGE_INPUT_SELECTORS", "div#prompt-textarea[contenteditable='true']"},
                             {"CHAT_INPUT_SELECTORS", "div#prompt-textarea[contenteditable='true']"}})},
        {"english", winners_with(chat, {{"ATTACH_BUTTON_SELECTORS", "button[aria-label*='Attach']"}})},
        {"captcha", winners_with(chat, {{"CAPTCHA_SELECTORS", "iframe[src*='recaptcha']"},
                                        {"LOGIN_DIALOG_SELECTORS", "[role='dialog']"},
                                        {"SHARE_MODAL_SELECTORS", "[role='dialog']"}})},
        {"logged_out",
         {{"LOGIN_REQUIRED_SELECTORS", "button[data-testid='login-button']"},
          {"EMPTY_CHAT_SELECTORS", "main h1"}}},
        {"security_check", {{"SECURITY_CHECK_SELECTORS", "iframe[src*='challenges.cloudflare.com']"}}},
    };
    for (const StartPage& start : pages) {
        SCOPED_TRACE(start.scenario);
        open(start.scenario);
        expect_catalogue(start.winners);
        // The image file input is hidden but present exactly where the chat is usable.
        const bool usable = start.winners.count("MESSAGE_INPUT_SELECTORS") > 0;
        // Uses count() because a hidden input would fail a visibility check. For example,
        // logged_out has no MESSAGE_INPUT_SELECTORS entry and must give 0, while contenteditable
        // has one and must give 1.
        EXPECT_EQ(page->locator("input[type='file'][accept*='image']").count(), usable ? 1 : 0);
    }
}

// Checks the line break from both ends: first in the prompt the simulator received, then in the
// paragraphs of the editor, which is filled a second time without sending because sending would
// end that state.
TEST_F(SimPageTest, RichTextComposerKeepsOneParagraphPerLine) {
    use_quick_generation();
    open("contenteditable");
    // Confirms that the scenario really swapped the composer; a textarea that is present but
    // hidden passes too.
    EXPECT_FALSE(page->locator("textarea[data-testid='prompt-textarea']").is_visible());
    attach("photo_portrait.png");
    wait_for_upload();
    const std::string prompt = "첫째 줄: 얼굴만 바꿔 주세요.\n둘째 줄: 배경은 그대로.";
    type_and_send(prompt);
    wait_until([&] { return page->locator("button[data-testid='stop-button']").count() == 0; }, "the answer");
    const json state = sim->state();
    // Must be fatal: the next line indexes element 0 of a const json array, which is undefined
    // behaviour when the array is empty.
    ASSERT_EQ(state["prompts"].size(), 1u);
    EXPECT_EQ(state["prompts"][0]["text"], prompt);

    // What the editor held just before sending: paragraphs, one per line.
    open("contenteditable");
    const cdp::Locator editor = page->locator("div#prompt-textarea[contenteditable='true']");
    editor.fill(prompt);
    // The prompt holds one line break, so two paragraphs are expected; nth() counts from 0, so
    // nth(1) is the second line.
    EXPECT_EQ(editor.locator("p").count(), 2);
    EXPECT_EQ(editor.locator("p").nth(1).text_content(), "둘째 줄: 배경은 그대로.");
}

// Walks through four scenarios that differ in the controls belonging to the image. Each part opens
// its scenario anew and runs one exchange, so no part builds on the chat of the one before.
TEST_F(SimPageTest, ImageOwnControlPerScenario) {
    use_quick_generation();
    // English labels: the same dialog in English words.
    open("english");
    run_exchange();
    page->locator("button[aria-label='Share this image']").click();
    wait_until([&] { return winner("SHARE_MODAL_SELECTORS").has_value(); }, "the English share dialog");
    const cdp::Locator dialog = page->locator("[role='dialog']");
    EXPECT_EQ(dialog.locator("button:has-text('Download')").count(), 1);
    // Together with the check above, this shows that the English label replaces the Korean one
    // instead of standing beside it.
    EXPECT_EQ(dialog.locator("button:has-text('다운로드')").count(), 0);
    EXPECT_EQ(dialog.locator("button[aria-label*='Close']").count(), 1);
    // The search is limited to the generated image, so buttons of the same name elsewhere on the
    // page can't satisfy it. Regenerate is looked up on the whole page instead.
    for (const char* label : {"Edit image", "Copy image", "Like", "Dislike", "More actions"}) {
        EXPECT_EQ(
            page->locator(std::string("[data-testid='generated-image'] button[aria-label='") + label + "']")
                .count(),
            1)
            << label;
    }
    EXPECT_EQ(page->locator("button[aria-label='Regenerate']").count(), 1);

    // A direct download: the click downloads at once and opens nothing.
    open("direct_download");
    run_exchange();
    const cdp::Locator direct =
        page->locator("[data-message-author-role='assistant'] button[aria-label='이미지 다운로드']");
    ASSERT_EQ(direct.count(), 1);
    // The expectation has to exist before the click. The download starts at once, so one set up
    // afterwards could miss it.
    cdp::DownloadExpectation expectation = page->expect_download(kPageWaitMs);
    direct.click();
    const std::shared_ptr<cdp::Download> download = expectation.value();
    EXPECT_TRUE(download->path().has_value());
    EXPECT_FALSE(winner("SHARE_MODAL_SELECTORS"));
    const json state = sim->state();
    ASSERT_EQ(state["downloads"].size(), 1u);
    // Equal hashes show that the download is the generated image itself. Taking back() compares
    // with the newest image, whatever was recorded before it.
    EXPECT_EQ(state["downloads"][0]["sha256"], state["images"].back()["sha256"]);

    // No action control at all: the image stands alone, the reply keeps its row.
    open("no_image_action");
    run_exchange();
    EXPECT_EQ(page->locator("[data-testid='generated-image'] button").count(), 0);
    // The reply's own row still has its five buttons, so the zero above is about the image alone
    // and not about a reply that was drawn incompletely.
    EXPECT_EQ(page->locator("[data-message-author-role='assistant'] .reply-actions button").count(), 5);

    // Controls that appear only on hover.
    open("hover_actions");
    run_exchange();
    const cdp::Locator hidden_share = page->locator("button[aria-label='이 이미지 공유']");
    // Reads the style of the button's parent, which is where the hiding happens; the button itself
    // is in the page all along. Computed styles are strings, hence the comparison with "0" and
    // "1". A value in between, such as "0.5" during a fade, counts as not yet shown.
    const auto opacity = [&] {
        return hidden_share.evaluate("e => getComputedStyle(e.parentElement).opacity").get<std::string>();
    };
    EXPECT_EQ(opacity(), "0");
    // On a display shared with other browsers' windows a single hover is not
    // always kept; whenever the card is not hovered the pointer leaves the page
    // and enters the image again, so Chromium works out the hover afresh.
    wait_until(
        [&] {
            if (opacity() == "1") return true;
            if (!latest_image().evaluate("img => img.closest('.image-card').matches(':hover')").get<bool>()) {
                page->mouse().move(0, 0);
                latest_image().hover();
            }
            // Reports failure even right after hovering again, so the next poll measures the
            // opacity afresh. While the card is hovered but still fading in, the pointer is left
            // where it is.
            return false;
        },
        "the controls to appear on hover");
}

TEST_F(SimPageTest, RepliesWithoutImageShowTheirNotice) {
    use_quick_generation();
    struct Outcome {
        std::string scenario;
        std::string table_name;
        std::string winner;
        // True when the notice stands inside the assistant's reply, false when it appears
        // elsewhere on the page.
        bool in_reply;
    };
    const std::vector<Outcome> outcomes{
        {"usage_limit", "USAGE_LIMIT_SELECTORS", "text=사용량 제한", true},
        {"policy_refusal", "POLICY_REFUSAL_SELECTORS", "text=도와드릴 수 없습니다", true},
        {"generation_failed", "IMAGE_GENERATION_FAILED_SELECTORS", "[data-testid*='image-generation-error']",
         true},
        {"error_after_send", "ACTIVE_ERROR_ALERT_SELECTORS", "[role='alert']", false},
    };
    for (const Outcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.scenario);
        open(outcome.scenario);
        // The table must be silent before the exchange, so that a match afterwards can only come
        // from the answer.
        EXPECT_FALSE(winner(outcome.table_name));
        run_exchange("이미지를 만들어 주세요.", outcome.in_reply);
        EXPECT_EQ(winner(outcome.table_name), outcome.winner);
        const cdp::Locator reply = page->locator("[data-message-author-role='assistant']").last();
        // The lookup above covers the whole page; this one covers the newest reply alone and so
        // tells where the notice stands. For error_after_send it must not be visible there.
        EXPECT_EQ(reply.locator(outcome.winner).first().is_visible(500), outcome.in_reply);
        EXPECT_EQ(reply.locator("img").count(), 0);
        if (!outcome.in_reply) {
            const std::string text = page->locator(outcome.winner).first().inner_text();
            EXPECT_NE(text.find("문제가 발생"), std::string::npos) << text;
        }
    }
    // A copied-link notice is an alert without error words.
    open("normal");
    run_exchange();
    page->locator("button[aria-label='이 이미지 공유']").click();
    page->locator("[role='dialog'] button:has-text('링크 복사')").click();
    // The table for active errors matches this harmless notice as well, so a match alone doesn't
    // prove an error. The words checked below are what tell the two apart.
    wait_until([&] { return winner("ACTIVE_ERROR_ALERT_SELECTORS").has_value(); }, "the copied-link notice");
    const std::string notice = page->locator("[role='alert']").first().inner_text();
    for (const char* word : {"error", "failed", "try again", "오류", "실패", "문제가 발생"}) {
        EXPECT_EQ(notice.find(word), std::string::npos) << notice;
    }
}

// Covers two answers that mislead a simple check for completion: one shows a large image while it
// is still generating, the other drops its loading mark while the image source keeps changing.
TEST_F(SimPageTest, GenerationThatNeverEndsOrNeverSettles) {
    open("endless_generation");
    attach("photo_landscape.jpg");
    wait_for_upload();
    type_and_send("끝나지 않는 생성");
    wait_until(
        [&] {
            // The count comes first, so the script runs only when there is an image to run it on.
            // The script then asks for a fully loaded frame at least 256 pixels wide.
            return latest_image().count() == 1 &&
                   latest_image().evaluate("e => e.complete && e.naturalWidth >= 256").get<bool>();
        },
        "a large partial frame");
    // Waits twice the normal generation time, so an ordinary answer would have ended by now. With
    // a generation_ms of 1500, for example, this is 3000 ms.
    page->wait_for_timeout(sim_options().generation_ms * 2);
    EXPECT_TRUE(winner("GENERATION_INDICATOR_SELECTORS"));
    EXPECT_TRUE(winner("GENERATION_LOADING_SELECTORS"));
    EXPECT_TRUE(winner("STOP_BUTTON_SELECTORS"));
    EXPECT_EQ(page->locator("[data-testid='generated-image'] button").count(), 0);
    // The partial frame seen on the page is not recorded by the simulator as a generated image.
    EXPECT_TRUE(sim->state()["images"].empty());
    // Stopping ends it.
    page->locator("button[data-testid='stop-button']").click();
    wait_until([&] { return !winner("GENERATION_INDICATOR_SELECTORS"); }, "the stop to take effect");

    open("unstable_image");
    run_exchange("흔들리는 이미지", false);
    std::set<std::string> sources;
    wait_until(
        [&] {
            // The set keeps distinct addresses only, so polling the same source twice adds
            // nothing. Reaching three means the source has changed at least twice.
            sources.insert(latest_image().evaluate("e => e.currentSrc").get<std::string>());
            return sources.size() >= 3;
        },
        "the image source to keep changing");
    // The loading mark is gone although the source is still changing, so its absence doesn't mean
    // that the image has settled.
    EXPECT_FALSE(winner("GENERATION_LOADING_SELECTORS"));
    EXPECT_EQ(page->locator("[data-testid='generated-image'] button").count(), 0);
}

// Both parts require that the send button isn't ready: after a failed upload, and while a slow one
// is still running.
TEST_F(SimPageTest, UploadThatFailsOrTakesLong) {
    open("upload_error");
    attach("photo_landscape.jpg");
    wait_until([&] { return winner("ERROR_MESSAGE_SELECTORS").has_value(); }, "the upload error");
    EXPECT_NE(page->locator("[role='alert']").first().inner_text().find("실패"), std::string::npos);
    EXPECT_FALSE(winner("ATTACHMENT_PREVIEW_SELECTORS"));
    EXPECT_FALSE(send_button_ready());
    EXPECT_TRUE(sim->state()["uploads"].empty());

    open("slow_upload");
    attach("photo_landscape.jpg");
    // Must outlast a normal upload yet end before a slow one. With the default Options this is 900
    // ms against 3000 ms; an upload_ms of 1000 would use up the whole margin.
    page->wait_for_timeout(sim_options().upload_ms * 3);
    EXPECT_TRUE(winner("UPLOAD_PROGRESS_SELECTORS")) << "still uploading well after a normal upload's time";
    EXPECT_FALSE(send_button_ready());
    wait_for_upload();
    EXPECT_EQ(sim->state()["uploads"].size(), 1u);
}

TEST_F(SimPageTest, NewChatScenarios) {
    use_quick_generation();
    // The start address does not reset a running chat; only the page's own link does.
    open("sticky_new_chat");
    run_exchange();
    // Going to the start address is expected to throw, and the one user message counted next shows
    // that the old chat is still there.
    EXPECT_THROW(page->goto_url(sim->url("?scenario=sticky_new_chat"), "domcontentloaded"), cdp::Error);
    EXPECT_EQ(selectors::count_matches(*page, table("USER_MESSAGE_SELECTORS")), 1);
    page->locator("a[data-testid='create-new-chat-button']").click();
    wait_until([&] { return winner("EMPTY_CHAT_SELECTORS").has_value(); }, "the link to reset the chat");
    EXPECT_EQ(selectors::count_matches(*page, table("USER_MESSAGE_SELECTORS")), 0);
    // With the chat emptied by the link, opening the scenario again works and gives an empty chat.
    open("sticky_new_chat");
    EXPECT_TRUE(winner("EMPTY_CHAT_SELECTORS"));

    // A chat that already holds a generated image at start; a later start address is empty.
    open("existing_chat");
    EXPECT_NE(page->url().find("/c/"), std::string::npos) << page->url();
    EXPECT_FALSE(winner("EMPTY_CHAT_SELECTORS"));
    EXPECT_EQ(selectors::count_matches(*page, table("ASSISTANT_MESSAGE_SELECTORS")), 1);
    EXPECT_EQ(selectors::count_matches(*page, table("GENERATED_IMAGE_SELECTORS")), 1);
    EXPECT_EQ(page->locator("button[aria-label='이 이미지 공유']").count(), 1);
    run_exchange();
    // The new reply joins the one that was there from the start, so 1 + 1 = 2; the exchange didn't
    // move to a new chat.
    EXPECT_EQ(selectors::count_matches(*page, table("ASSISTANT_MESSAGE_SELECTORS")), 2);
    EXPECT_EQ(page->locator("button[aria-label='이 이미지 공유']").count(), 2);
    open("existing_chat");
    EXPECT_TRUE(winner("EMPTY_CHAT_SELECTORS"));
}

TEST_F(SimPageTest, AlertDialogsAndASecondTab) {
    use_quick_generation();
    std::vector<std::string> messages;
    // Registered before open(), because the first alert comes while the page loads. Each dialog
    // must be answered, since an open one blocks the page's scripts. The same handler stays in
    // place for the second_tab part.
    page->on_dialog([&](const std::shared_ptr<cdp::Dialog>& dialog) {
        messages.push_back(dialog->type() + ":" + dialog->message());
        dialog->accept();
    });
    open("alerts");
    wait_until([&] { return messages.size() == 1; }, "the alert at load");
    run_exchange();
    wait_until([&] { return messages.size() == 2; }, "the alert when the image is done");
    // rfind() with position 0 tests for a prefix: it gives 0 only when the text starts with
    // "alert:".
    EXPECT_EQ(messages[0].rfind("alert:", 0), 0u);
    EXPECT_EQ(page->locator("button[aria-label='이 이미지 공유']").count(), 1);

    open("second_tab");
    // Counted after open() and before the exchange, so the wait below looks for exactly one more
    // tab, whatever number was open already.
    const std::size_t tabs_before = browser_->context()->pages().size();
    run_exchange();
    wait_until([&] { return browser_->context()->pages().size() == tabs_before + 1; }, "the second tab");
    EXPECT_NE(browser_->context()->pages().back()->url().find("/__sim/whats-new"), std::string::npos);
    EXPECT_EQ(page->locator("button[aria-label='이 이미지 공유']").count(), 1);
}

TEST_F(SimPageTest, DialogsDuringGenerationAndAShareControlThatOpensNothing) {
    // Every dialog dismissed: the reload behind the guard is refused and the answer finishes.
    std::vector<std::string> types;
    page->on_dialog([&](const std::shared_ptr<cdp::Dialog>& dialog) {
        types.push_back(dialog->type());
        dialog->dismiss();
    });
    open("page_dialogs");
    run_exchange();
    wait_until([&] { return types.size() == 3; }, "the three dialogs");
    // Compares the order as well as the kinds: the guard against leaving the page comes last.
    EXPECT_EQ(types, (std::vector<std::string>{"alert", "confirm", "beforeunload"}));
    EXPECT_EQ(sim->state()["page_loads"].size(), 1u) << "the page was never reloaded";
    EXPECT_EQ(page->locator("button[aria-label='이 이미지 공유']").count(), 1);

    // The image's share control of deaf_share opens no dialog, where the normal one opens it at once.
    open("deaf_share");
    run_exchange();
    page->locator("button[aria-label='이 이미지 공유']").click();
    EXPECT_EQ(page->locator("[role='dialog']").count(), 0);
}

TEST_F(SimPageTest, ComposerTrapsOfTheAttachmentAndPromptScenarios) {
    // Created before any scenario is open and used only after two of them have loaded, so it has
    // to find the button at the time of use.
    const cdp::Locator send = page->locator("button[data-testid='send-button']");

    open("name_only_attachment");
    attach("photo_portrait.png");
    wait_for_upload();
    // Neither a chip nor a thumbnail exists here. The file name as text and the remove button are
    // the only signs of the attachment, so code that looks for a preview element finds nothing.
    EXPECT_EQ(page->locator("[data-testid*='attachment']").count(), 0);
    EXPECT_EQ(page->locator("[data-testid*='attachment'] img").count(), 0);
    EXPECT_TRUE(page->locator("text=photo_portrait.png").is_visible());
    EXPECT_TRUE(page->locator("button[aria-label*='제거']").is_visible());

    open("attachment_lost");
    attach("photo_portrait.png");
    wait_for_upload();
    // Typing the prompt after the finished upload is what sets off the loss, so an attachment
    // confirmed earlier may be gone by the time of sending.
    page->locator("textarea[data-testid='prompt-textarea']").fill("hello");
    wait_until([&] { return page->locator("[data-testid='attachment-chip']").count() == 0; },
               "the silent loss");
    EXPECT_FALSE(winner("ACTIVE_ERROR_ALERT_SELECTORS")) << "no notice of the loss";
    // The button counts as enabled and has no disabled attribute; only aria-disabled says that it
    // refuses. A check of the enabled state alone would take it for ready.
    EXPECT_TRUE(send.is_enabled());
    EXPECT_FALSE(send.get_attribute("disabled").has_value());
    EXPECT_EQ(send.get_attribute("aria-disabled"), "true");
    send.click();
    // Sending draws the user's turn at once, before the server is asked.
    EXPECT_EQ(page->locator("[data-message-author-role='user']").count(), 0)
        << "an aria-disabled send button refuses the click";

    open("lossy_editor");
    const cdp::Locator editor = page->locator("div#prompt-textarea[contenteditable='true']");
    const std::string two_lines = "하나, 둘.\n\n가나다라마바사아자";
    editor.fill(two_lines);
    EXPECT_EQ(editor.text_content(), "") << "the first programmatic insertion is ignored";
    editor.fill(two_lines);
    // The second fill lands, but altered: each paragraph starts with a zero-width space, the plain
    // space became a non-breaking one, the empty middle line is gone, and the nine syllables of
    // the last line are eight, without 마. Comparing with the typed text exactly would therefore
    // fail.
    EXPECT_EQ(editor.evaluate("e => Array.from(e.querySelectorAll('p'), p => p.textContent)"),
              json::array({"\u200B하나,\u00A0둘.", "\u200B가나다라바사아자"}));
}

}  // namespace
}  // namespace morvane::test
