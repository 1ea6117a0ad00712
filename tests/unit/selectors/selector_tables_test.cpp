/*
 * Pins the library's selector catalogue to a literal copy kept here, so a selector that is added,
 * dropped, reworded or moved fails a test. EXPECTED_CATALOGUE lists the tables in the order the
 * catalogue must have them, and the first test walks both lists in step. The second test turns to
 * the function that builds the security check table from a host name, and compares its output with
 * the catalogue's constant for the default host and with a literal for another one. An intended
 * change to a selector therefore has to be made in the copy as well.
 */
#include "selectors/selector_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using morvane::selectors::SELECTOR_CATALOGUE;

// One table of the expected catalogue. It owns its strings, so the comparisons are by content and
// hold nothing that points into the tables under test. The entries below fill it by position, name
// first and candidates second.
struct ExpectedTable {
    // Must equal the catalogue's own name for the table exactly, and labels the failure message
    // when the candidates differ.
    std::string name;
    // Order is part of the expectation: a list starting "img", "picture img" does not equal one
    // starting "picture img", "img". One selector may stand in several tables, as the stop button
    // does in STOP_BUTTON_SELECTORS and GENERATION_INDICATOR_SELECTORS.
    std::vector<std::string> candidates;
};

// The catalogue as the page structure is documented: names and candidates in priority order.
const std::vector<ExpectedTable> EXPECTED_CATALOGUE = {
    {"MESSAGE_INPUT_SELECTORS",
     {"textarea[data-testid='prompt-textarea']", "div[data-testid='prompt-textarea'][contenteditable='true']",
      "div#prompt-textarea[contenteditable='true']", "div[contenteditable='true'][role='textbox']",
      "div[contenteditable='true'][aria-label*='Message']",
      "div[contenteditable='true'][aria-label*='메시지']", "#prompt-textarea"}},
    {"CHAT_INPUT_SELECTORS",
     {"textarea[data-testid='prompt-textarea']", "div[data-testid='prompt-textarea'][contenteditable='true']",
      "div#prompt-textarea[contenteditable='true']", "div[contenteditable='true'][role='textbox']",
      "div[contenteditable='true'][aria-label*='Message']",
      "div[contenteditable='true'][aria-label*='메시지']", "#prompt-textarea"}},
    {"FILE_INPUT_SELECTORS", {"input[type='file'][accept*='image']", "input[type='file']"}},
    {"ATTACH_BUTTON_SELECTORS",
     {"button[aria-label*='Attach']", "button[aria-label*='첨부']", "button[data-testid*='attach']"}},
    {"ATTACHMENT_PREVIEW_SELECTORS",
     {"[data-testid*='attachment']", "[data-testid*='file-preview']", "[data-testid*='upload-preview']"}},
    {"ATTACHMENT_CHIP_SELECTORS",
     {"[data-testid*='attachment-chip']", "[data-testid*='file-chip']",
      "[data-testid*='attachment'][role='listitem']", "[data-testid*='attachment'] [role='listitem']"}},
    {"ATTACHMENT_THUMBNAIL_SELECTORS",
     {"[data-testid*='attachment'] img", "[data-testid*='file-preview'] img",
      "[data-testid*='upload-preview'] img", "[data-testid*='attachment'] [role='img']"}},
    {"ATTACHMENT_REMOVE_SELECTORS",
     {"button[aria-label*='Remove']", "button[aria-label*='제거']", "button[data-testid*='remove']"}},
    {"UPLOAD_PROGRESS_SELECTORS",
     {"[data-testid*='upload-progress']", "[aria-label*='Uploading']", "text=Uploading"}},
    {"SEND_BUTTON_SELECTORS",
     {"button[data-testid='send-button']", "button[aria-label='Send prompt']",
      "button[aria-label='메시지 보내기']"}},
    {"STOP_BUTTON_SELECTORS", {"button[data-testid='stop-button']", "button[aria-label*='Stop']"}},
    {"USER_MESSAGE_SELECTORS",
     {"[data-message-author-role='user']", "article[data-testid*='conversation-turn-user']"}},
    {"ASSISTANT_MESSAGE_SELECTORS",
     {"[data-message-author-role='assistant']", "article[data-testid*='conversation-turn-assistant']"}},
    {"ASSISTANT_IMAGE_DESCENDANT_SELECTORS",
     {"img", "picture img", "figure img", "img[src]", "img[src^='blob:']", "img[src^='data:']",
      "button img"}},
    {"GENERATED_IMAGE_SELECTORS",
     {"[data-message-author-role='assistant'] img",
      "article[data-testid*='conversation-turn-assistant'] img"}},
    {"GENERATION_INDICATOR_SELECTORS",
     {"button[data-testid='stop-button']", "[data-testid*='streaming']", "[aria-label*='Stop generating']"}},
    {"GENERATION_LOADING_SELECTORS",
     {"[data-testid*='loading']", "[aria-busy='true']", "[class*='spinner']", "[class*='skeleton']",
      "[class*='shimmer']"}},
    {"ACTIVE_ERROR_ALERT_SELECTORS",
     {"[role='alert']", "[data-testid*='toast'][data-type='error']", "[data-testid*='error-toast']"}},
    {"RESPONSE_ERROR_SELECTORS",
     {"[data-testid*='error']", "[data-message-author-role='assistant'] [role='alert']"}},
    {"ERROR_MESSAGE_SELECTORS",
     {"[role='alert']", "[data-testid*='toast'][data-type='error']", "[data-testid*='error-toast']"}},
    {"POLICY_REFUSAL_SELECTORS",
     {"text=I can't help with that", "text=I can’t help with that", "text=도와드릴 수 없습니다"}},
    {"USAGE_LIMIT_SELECTORS", {"text=rate limit", "text=limit reached", "text=사용량 제한"}},
    {"IMAGE_GENERATION_FAILED_SELECTORS",
     {"[data-testid*='image-generation-error']", "[data-testid*='generation-failed']",
      "text=Failed to generate image", "text=이미지를 생성하지 못했습니다"}},
    {"DOWNLOAD_BUTTON_SELECTORS",
     {"button[aria-label*='Download']",
      "button[aria-label*='download']",
      "button[aria-label*='다운로드']",
      "button[aria-label*='Save']",
      "button[aria-label*='save']",
      "button[aria-label*='저장']",
      "button[title*='Download']",
      "button[title*='download']",
      "button[title*='다운로드']",
      "button[title*='Save']",
      "button[title*='save']",
      "button[title*='저장']",
      "button[data-testid*='download']",
      "button[data-testid*='Download']",
      "a[download]",
      "a[href^='blob:']",
      "[role='button'][aria-label*='Download']",
      "[role='button'][aria-label*='download']",
      "[role='button'][aria-label*='다운로드']",
      "[role='button'][aria-label*='Save']",
      "[role='button'][aria-label*='save']",
      "[role='button'][aria-label*='저장']"}},
    {"DOWNLOAD_CONTROL_CANDIDATE_SELECTORS",
     {"button", "a", "[role='button']", "[data-testid]", "[aria-label]", "[title]"}},
    {"IMAGE_ACTION_TRIGGER_SELECTORS",
     {"button[aria-label*='Share']", "button[aria-label*='share']", "button[aria-label*='공유']",
      "button[aria-label*='Export']", "button[aria-label*='export']", "button[aria-label*='내보내기']",
      "button[title*='Share']", "button[title*='share']", "button[title*='공유']", "button[title*='Export']",
      "button[title*='export']", "button[title*='내보내기']", "[role='button'][aria-label*='Share']",
      "[role='button'][aria-label*='share']", "[role='button'][aria-label*='공유']",
      "[role='button'][aria-label*='Export']", "[role='button'][aria-label*='내보내기']", "button:has(svg)",
      "[role='button']:has(svg)"}},
    {"IMAGE_ACTION_MENU_SELECTORS",
     {"button[aria-label*='Image options']", "button[aria-label*='이미지 옵션']",
      "button[aria-label*='More']", "button[aria-label*='더보기']",
      "button[data-testid*='image'][data-testid*='menu']"}},
    {"IMAGE_MENU_DOWNLOAD_SELECTORS",
     {"[role='menuitem'][aria-label*='Download']", "[role='menuitem'][aria-label*='다운로드']",
      "[role='menuitem']:has-text('Download')", "[role='menuitem']:has-text('다운로드')"}},
    {"SHARE_MODAL_SELECTORS",
     {"[role='dialog']", "[aria-modal='true']", "dialog", "[data-radix-dialog-content]",
      "[data-state='open']", "div[class*='fixed'][class*='inset']"}},
    {"FINAL_DOWNLOAD_BUTTON_SELECTORS",
     {"button:has-text('다운로드')", "a:has-text('다운로드')", "[role='button']:has-text('다운로드')",
      "[role='link']:has-text('다운로드')", "button:has-text('Download')", "a:has-text('Download')",
      "[role='button']:has-text('Download')", "[role='link']:has-text('Download')", "button:has-text('저장')",
      "a:has-text('Save')", "[aria-label*='다운로드']", "[aria-label*='Download']", "[title*='다운로드']",
      "[title*='Download']", "[data-testid*='download']"}},
    {"LOGIN_REQUIRED_SELECTORS",
     {"button[data-testid='login-button']", "a[href*='/auth/login']", "a[href*='/login']", "text=Log in",
      "text=로그인"}},
    {"CAPTCHA_SELECTORS",
     {"iframe[src*='recaptcha']", "iframe[src*='hcaptcha']", "[data-testid*='captcha']", ".g-recaptcha",
      ".h-captcha"}},
    {"SECURITY_CHECK_SELECTORS",
     {"iframe[src*='challenges.cloudflare.com']", "#challenge-running", "form#challenge-form",
      "text=Verify you are human", "text=사람인지 확인"}},
    {"NEW_CHAT_SELECTORS",
     {"a[data-testid='create-new-chat-button']", "button[aria-label*='New chat']",
      "button[aria-label*='새 채팅']", "a[href='/']"}},
    {"EMPTY_CHAT_SELECTORS", {"[data-testid='welcome-screen']", "main h1"}},
    {"LOGIN_DIALOG_SELECTORS", {"[role='dialog']", "[data-testid*='modal']"}},
};

// Table i is compared with table i, so two tables that swap places fail at both positions. The
// name check matters here: MESSAGE_INPUT_SELECTORS and CHAT_INPUT_SELECTORS have the same
// candidates, and so do ACTIVE_ERROR_ALERT_SELECTORS and ERROR_MESSAGE_SELECTORS, so a swap within
// either pair shows in the names alone.
TEST(SelectorCatalogue, EveryTableHoldsItsCandidatesInPriorityOrder) {
    // Fatal, because the loop indexes the catalogue up to the expected count and would read past
    // the end of a shorter one. A longer catalogue has to be caught here too, since the loop would
    // not visit the extra tables.
    ASSERT_EQ(SELECTOR_CATALOGUE.size(), EXPECTED_CATALOGUE.size());
    for (std::size_t i = 0; i < EXPECTED_CATALOGUE.size(); ++i) {
        const auto& expected = EXPECTED_CATALOGUE[i];
        const auto& actual = SELECTOR_CATALOGUE[i];
        // Not fatal, so one run reports the wrong names and the wrong candidates of all tables.
        // The index counts from 0: table 4 is ATTACHMENT_PREVIEW_SELECTORS.
        EXPECT_EQ(actual.name, expected.name) << "table " << i;
        // Copied into a vector of strings to give both sides the same type, which vector equality
        // requires and which lets gtest print the two lists when they differ.
        const std::vector<std::string> candidates(actual.candidates.begin(), actual.candidates.end());
        // Vector equality covers the length as well as the order, so a candidate missing from the
        // end fails without a size check of its own.
        EXPECT_EQ(candidates, expected.candidates) << expected.name;
    }
}

TEST(SelectorCatalogue, SecurityCheckTableNamesTheConfiguredHost) {
    using namespace morvane::selectors;
    // The first test ties the constant to literals, so equality with the constant ties the
    // function's default output to the same literals, with
    // iframe[src*='challenges.cloudflare.com'] at position 0.
    const auto with_default = security_check_selectors(DEFAULT_SECURITY_CHECK_HOST);
    // Fatal, because the loop reads the constant at each index of the built table and would run
    // past its end if the built table were longer.
    ASSERT_EQ(with_default.size(), SECURITY_CHECK_SELECTORS.size());
    for (std::size_t i = 0; i < with_default.size(); ++i)
        EXPECT_EQ(with_default[i], SECURITY_CHECK_SELECTORS[i]);

    // The .test ending is reserved for testing, so this name cannot be a real site's host.
    const auto other = security_check_selectors("challenge.example.test");
    // The host must land inside the src condition of the first selector. A function that ignored
    // its argument would pass the comparison with the default and fail here.
    EXPECT_EQ(other.front(), "iframe[src*='challenge.example.test']");
    // The last candidate looks for text on the page, text=사람인지 확인, and has no host in it, so
    // another host must leave it as it is.
    EXPECT_EQ(other.back(), SECURITY_CHECK_SELECTORS.back());
}

}  // namespace
