// Page error checks, busy scans and the image probe on small fixture pages.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/generation/generation_fixture.h"
#include "chatgpt_automation/automation_types.h"
#include "chatgpt_automation/generation/busy_scans.h"
#include "chatgpt_automation/generation/image_probe.h"
#include "chatgpt_automation/generation/page_change_watch.h"
#include "chatgpt_automation/generation/page_errors.h"
#include "chatgpt_automation/generation/page_scripts.h"
#include "selectors/selector_tables.h"

namespace {

using namespace morvane;

// Each test loads a small HTML page into a browser tab and runs one piece of the generation code
// against it. The error cases go through check(), which turns a thrown failure into its code, so a
// single table can hold pages that fail and pages that pass. The other tests change the live page
// between two reads and compare the results, so the order of their page edits matters.
const std::string OLD_REPLY = "<div data-message-author-role='assistant'>earlier answer</div>";

// The inner text is inserted as is, not escaped, so callers can pass markup as well as plain
// words.
std::string reply(const std::string& inner) {
    return "<div data-message-author-role='assistant'>" + inner + "</div>";
}

class PageProbeTest : public morvane::testing::SharedBrowserTest {
  protected:
    /// The code thrown, "" when the page shows no error.
    std::string check(std::optional<int> snapshot_assistants, bool ignore_failed = false) {
        const auto security = selectors::security_check_selectors(selectors::DEFAULT_SECURITY_CHECK_HOST);
        const PageErrorCheck errors{*page, security, errors_root};
        MessageSnapshot before;
        // Only the assistant count is filled in; the other snapshot fields keep their defaults.
        if (snapshot_assistants) before.assistant_message_count = *snapshot_assistants;
        try {
            // An absent count becomes a null pointer, which is a different case from a snapshot
            // that counted 0 replies.
            errors.raise_page_errors(snapshot_assistants ? &before : nullptr, ignore_failed);
        } catch (const AutomationFailure& failure) {
            // A wrong category is recorded without leaving the function, so the caller still gets
            // the code to compare. Other exception types are not caught here and fail the test.
            EXPECT_EQ(failure.error().category, ErrorCategory::STOP_REQUIRED) << failure.code();
            return failure.code();
        }
        return "";
    }
};

TEST_F(PageProbeTest, PageErrorsInTheirFixedOrderAndOnlyInTheNewReply) {
    const std::string usage = reply("이미지 생성 사용량 제한에 도달했습니다.");
    const std::string failed =
        reply("<div data-testid='image-generation-error'>이미지를 생성하지 못했습니다</div>");
    struct Case {
        std::string name;
        std::string body;
        // The number of replies present before sending; nullopt means that no snapshot was taken.
        std::optional<int> snapshot_assistants;
        bool ignore_failed;
        std::string code;
        // Whether the check is expected to leave one diagnostic folder behind.
        bool folder;
    };
    // With a snapshot of 1, OLD_REPLY + usage has two replies, so the second is new and its limit
    // counts; usage alone is the one reply already counted, so it is ignored. The captcha case
    // also holds a new usage limit, which shows that the captcha is reported first.
    const std::vector<Case> cases = {
        {"captcha_beside_usage_limit", "<div class='g-recaptcha'>robot?</div>" + OLD_REPLY + usage, 1, false,
         "CAPTCHA_REQUIRED", false},
        {"old_reply_usage_limit_ignored", usage, 1, false, "", false},
        {"new_reply_usage_limit", OLD_REPLY + usage, 1, false, "USAGE_LIMIT_REACHED", false},
        {"no_snapshot_searches_newest", reply("죄송하지만 도와드릴 수 없습니다."), std::nullopt, false,
         "POLICY_REFUSAL", false},
        {"failed_generation_switched_off", failed, 0, true, "", false},
        {"failed_generation", failed, 0, false, "IMAGE_GENERATION_FAILED", false},
        {"alert_without_error_words", "<div role='alert'>링크가 복사되었습니다</div>", 0, false, "", false},
        {"alert_any_letter_case", "<div role='alert'>Something Went WRONG</div>", 0, false,
         "CHATGPT_ACTIVE_ERROR_ALERT", true},
        {"sizeless_error_in_reply",
         reply("<div data-testid='reply-error' style='width:0;height:0;overflow:hidden'>error</div>"), 0,
         false, "", false},
        {"error_in_reply", reply("<div data-testid='reply-error'>Something failed, try again</div>"), 0,
         false, "CHATGPT_ERROR", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share this folder. Without the removal, the folder written by
        // alert_any_letter_case would still be counted in the next case, which expects none.
        std::filesystem::remove_all(errors_root);
        open_fixture(c.name, c.body);
        EXPECT_EQ(check(c.snapshot_assistants, c.ignore_failed), c.code);
        // This must stop the test on a mismatch, because front() below needs at least one folder.
        ASSERT_EQ(diagnostic_folders().size(), c.folder ? 1u : 0u);
        if (!c.folder) continue;
        const auto report = read_report(diagnostic_folders().front());
        EXPECT_EQ(report["error_code"], c.code);
        EXPECT_EQ(report["current_stage"], "RESPONSE_ERROR_CHECK");
        // Only two codes in the table expect a folder, so anything other than CHATGPT_ERROR here
        // is the alert case.
        EXPECT_EQ(report["active_error_scope"],
                  c.code == "CHATGPT_ERROR" ? "latest_assistant" : "active_alert");
        EXPECT_EQ(report["active_error_detected_after_send"], true);
        EXPECT_GT(report["active_error_text_length"].get<int>(), 0);
    }
}

TEST_F(PageProbeTest, BusyScansLookOnlyWhereTheyShould) {
    open_fixture("busy",
                 "<div style='height:3000px'></div>"
                 "<div id='reply' data-message-author-role='assistant'>"
                 "<div data-testid='streaming-indicator' style='width:10px;height:10px'></div></div>"
                 "<div id='outside'><div class='skeleton' style='width:10px;height:10px'></div>"
                 "<button data-testid='stop-button'>stop</button></div>");
    // Both scopes are reused after the page is edited, so what they find depends on the page at
    // the time of each scan.
    const GenerationScope reply_scope{"latest_assistant", page->locator("#reply"), false};
    const GenerationScope page_scope{"new_page_images", page->locator(":root"), true};

    // The reply's indicator is far below the viewport, so it does not count.
    EXPECT_FALSE(current_generation_indicator_visible({reply_scope, page_scope}));
    // The 3000px spacer had kept the indicator off screen; scrolling is the only change before the
    // next check.
    page->evaluate("() => document.getElementById('reply').scrollIntoView()");
    EXPECT_TRUE(current_generation_indicator_visible({reply_scope}));
    // Bringing the bottom of the page into view puts the stop button on screen, so the next false
    // result comes from the choice of scope and not from the button's position.
    page->evaluate("() => window.scrollTo(0, document.body.scrollHeight)");
    // From here the reply scope matches no element, and the scans must treat that as not busy
    // instead of failing.
    page->evaluate("() => document.getElementById('reply').remove()");
    // With a reply scope listed, the page-wide stop button is not examined for the indicator;
    // the loading signals look at every scope.
    EXPECT_FALSE(current_generation_indicator_visible({reply_scope, page_scope}));
    EXPECT_TRUE(current_generation_indicator_visible({page_scope}));
    const LoadingSignals loading = current_loading_signals({reply_scope, page_scope});
    // The reply is gone, so the skeleton can only have been found through the page-wide scope.
    EXPECT_TRUE(loading.skeleton);
    EXPECT_FALSE(loading.spinner);
    EXPECT_FALSE(loading.aria_busy);
}

TEST_F(PageProbeTest, ProbeKeepsTheElementIdentityWhenTheSourceChanges) {
    // The two widths differ so that natural_width tells which picture a probe saw.
    serve_png("/a.png", 300, 200);
    serve_png("/b.png", 320, 200);
    open_fixture("probe",
                 "<div class='card' data-state='open' style='padding-top:7px'>"
                 "<img id='img' src='/a.png' style='width:150px;height:100px'></div>");
    const cdp::Locator img = page->locator("#img");
    // Natural sizes are known only once the picture has loaded, so the first probe waits for that.
    page->wait_for_load_state("load");
    const ImageProbe first = ImageProbe::from_json(img.evaluate(generation_scripts::image_probe()));
    // The promise settles only when the new picture has loaded; a probe taken earlier could still
    // describe the old one.
    page->evaluate(
        "() => new Promise(r => { const i = document.getElementById('img'); i.onload = r; "
        "i.src = '/b.png'; })");
    const ImageProbe second = ImageProbe::from_json(img.evaluate(generation_scripts::image_probe()));

    EXPECT_EQ(first.element_identity, second.element_identity);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first.element_identity.rfind("mrv-img-", 0), 0u);
    EXPECT_TRUE(first.complete);
    EXPECT_EQ(first.natural_width, 300);
    EXPECT_EQ(second.natural_width, 320);
    // This is the laid-out width from the style, not the 300 pixels of the file.
    EXPECT_DOUBLE_EQ(first.bounding_width, 150);
    // The card's 7px top padding is the distance from its top edge to the picture.
    EXPECT_DOUBLE_EQ(first.relative_top, 7);
    EXPECT_EQ(first.container_class, "card");
    EXPECT_EQ(first.container_state, "open");
    EXPECT_EQ(first.opacity, "1");
    EXPECT_EQ(first.visibility, "visible");
    EXPECT_NE(first.current_src, second.current_src);
}

TEST_F(PageProbeTest, PictureFlippedAwayAndBackBetweenTwoReadsIsNotTheSameImage) {
    // Both pictures have the same size, so dimensions cannot give the swap away.
    serve_png("/a.png", 300, 200);
    serve_png("/b.png", 300, 200);
    open_fixture("flip", "<div><img id='img' src='/a.png' style='width:150px;height:100px'></div>");
    page->wait_for_load_state("load");
    PageChangeWatch watch(page);
    // The watch is armed before the first read so that the flip happens while it is watching.
    ASSERT_TRUE(watch.arm());
    const cdp::Locator img = page->locator("#img");
    const auto read = [&] {
        return image_signature(ImageProbe::from_json(img.evaluate(generation_scripts::image_probe())));
    };
    const ImageSignature first = read();
    // Untouched, two reads are the same image.
    EXPECT_TRUE(image_signatures_match(read(), first));
    // The first load event replaces the handler before setting the source back, so the promise
    // settles only after /a.png has loaded for the second time. Both reads therefore see the same
    // finished picture.
    page->evaluate(
        "() => new Promise(r => { const i = document.getElementById('img'); "
        "i.onload = () => { i.onload = r; i.src = '/a.png'; }; i.src = '/b.png'; })");
    const ImageSignature after_flip = read();
    // Source and width agree with the first read, so the mismatch below must come from the change
    // in between.
    EXPECT_EQ(after_flip.source_fingerprint, first.source_fingerprint);
    EXPECT_EQ(after_flip.natural_width, first.natural_width);
    EXPECT_FALSE(image_signatures_match(after_flip, first));
    // The page reported its changes through the binding.
    EXPECT_TRUE(page->wait_for_timeout(5000, [&] { return watch.last_change().has_value(); }));
    // The program's own marks are not changes of the page.
    const auto seen = watch.last_change();
    img.evaluate("(i) => i.setAttribute('data-morvane-mark', '1')");
    // Absence can be shown only for a limited time: the wait runs its 400 ms and must end without
    // a new report.
    EXPECT_FALSE(page->wait_for_timeout(400, [&] { return watch.last_change() != seen; }));
    // The comparison is with after_flip, since the flip already made the signature differ from
    // first.
    EXPECT_TRUE(image_signatures_match(read(), after_flip));
}

}  // namespace
