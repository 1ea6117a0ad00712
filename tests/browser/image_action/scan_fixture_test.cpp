// The image-anchored batch scan, the page-wide share scan, the validation and the
// availability of a held control on small fixture pages.

#include "browser/image_action/image_action_fixture.h"

namespace {

using morvane::ClassifiedImageTriggerCandidate;
using morvane::DirectShareScan;
using morvane::ImageTriggerCandidate;
using morvane::testing::icon_button;
using morvane::testing::image_tag;
using morvane::testing::ImageActionPageTest;

// This button sits in the page header, outside the article that holds the image, yet its label
// speaks of sharing an image. A scan that went by words alone would take it for the image's
// control.
const std::string HEADER_SHARE =
    "<header>" + icon_button("data-testid='share-chat-button' aria-label='Share image'") + "</header>";

/// A reply with the image in a card, its own share control in the corner and a decoy beside it.
std::string reply_with_corner_share() {
    // The card is the positioning parent of both small buttons, so they lie on the image itself.
    // With a 400 px card, a 32 px button and an offset of 4 px, the corner control covers x and y
    // from 364 to 396 inside the card. The edit button ends 40 px from the right edge, at x = 360,
    // which leaves 4 px between the two.
    return HEADER_SHARE +
           "<article data-message-author-role='assistant' data-testid='conversation-turn-2'>"
           "<figure id='card' style='position:relative;width:400px;margin:40px 0 0 40px'>" +
           image_tag() +
           icon_button("id='corner' aria-label='이 이미지 공유'", "position:absolute;right:4px;bottom:4px") +
           icon_button("aria-label='Edit image'", "position:absolute;right:40px;bottom:4px") +
           "</figure></article>";
}

using BatchScanTest = ImageActionPageTest;

TEST_F(BatchScanTest, FindsTheCornerShareAndRefusesTheConversationButton) {
    load("corner", reply_with_corner_share());
    auto automation = this->automation();
    // The recorder appends the scan's diagnostic lines to the fixture's list, which the emitted()
    // checks below search. The second scan in this test passes no recorder, so it adds nothing to
    // that list.
    const auto scan =
        automation._find_generated_image_action_batch(page->locator("#target"), "img-1", recorder());
    ASSERT_TRUE(scan.supported);
    ASSERT_TRUE(scan.candidate.has_value());
    EXPECT_EQ(scan.candidate->scope, "image_batch");
    EXPECT_EQ(scan.candidate->action_type, "share");
    EXPECT_EQ(scan.candidate->container_identity, "same_media_wrapper");
    EXPECT_EQ(scan.candidate->edge_region, "anchored_batch");
    // The selector is resolved on the live page again and checked by element id, so the test
    // covers what a later lookup would hit and not just that some selector came back.
    EXPECT_EQ(page->locator(scan.candidate->selector).get_attribute("id", 2000), "corner");
    EXPECT_TRUE(emitted("action_aria=Share image same_media_wrapper=false"));
    EXPECT_TRUE(emitted("decision=REJECTED reason=global_chat_share_button"));
    EXPECT_FALSE(emitted("action_aria=Edit image"));  // never collected: no image-share words

    // The mark survives between scans, so an unchanged page gives the same signature.
    const auto again = automation._find_generated_image_action_batch(page->locator("#target"), "img-1");
    EXPECT_EQ(again.scan_signature, scan.scan_signature);
    EXPECT_EQ(again.candidate->selector, scan.candidate->selector);

    // Validation takes a pointer because a missing candidate is a valid input with its own reason.
    // Here the accepted candidate goes through unchanged, as the baseline for the altered copy
    // below.
    const auto valid =
        automation._validate_generated_image_action(&*scan.candidate, "before_preserve", {}, true);
    EXPECT_TRUE(valid.valid) << valid.reason;
    // The copy keeps the scope and label of the accepted candidate. Its locator now points at the
    // header button and its test id is blank, so the record gives no hint of the switch and the
    // refusal has to come from the element the locator reaches.
    ImageTriggerCandidate header = *scan.candidate;
    header.locator = page->locator("header button");
    header.data_testid = "";
    EXPECT_EQ(automation._validate_generated_image_action(&header, "before_preserve", {}, true).reason,
              "global_chat_share_button");
}

TEST_F(BatchScanTest, UnlinkedAndOffscreenControlsLeaveTheImagePending) {
    struct Case {
        std::string name;
        std::string body;
        std::string reason;
    };
    // In the first case the control hangs 4000 px below the top of a figure that is 400 px tall,
    // and the 5000 px block makes the page long enough to scroll. In the second it is a mere 40 px
    // to the right of the image, but the nearest ancestor they share is a row 2000 px wide, so
    // closeness alone must not link them.
    const std::vector<Case> cases = {
        {"offscreen",
         "<article data-message-author-role='assistant'><figure style='position:relative;width:400px'>" +
             image_tag() + icon_button("aria-label='이 이미지 공유'", "position:absolute;left:0;top:4000px") +
             "</figure><div style='height:5000px'></div></article>",
         "outside_viewport_after_scroll"},
        {"wide_common_ancestor",
         "<article data-message-author-role='assistant' style='display:flex;width:2000px'><div>" +
             image_tag() + "</div><div style='margin-left:40px'>" + icon_button("aria-label='Share image'") +
             "</div></article>",
         "not_linked_to_generated_image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run on one fixture object, so without this the lines of the first scan would
        // still be there when the second case searches for its reason.
        lines.clear();
        load(c.name, c.body);
        auto automation = this->automation();
        const auto scan =
            automation._find_generated_image_action_batch(page->locator("#target"), "img", recorder());
        // A scan that refuses what it found still counts as supported and still yields a
        // signature. That signature is handed to the pending record below. The automation is new
        // in each case, so this is its first pending record, and the answer is to carry on.
        EXPECT_TRUE(scan.supported);
        EXPECT_FALSE(scan.candidate.has_value());
        EXPECT_FALSE(scan.scan_signature.empty());
        EXPECT_TRUE(emitted("decision=REJECTED reason=" + c.reason));
        EXPECT_EQ(automation._record_generation_action_pending("img", scan.timed_out, scan.scan_signature),
                  morvane::GenerationActionPendingDecision::CONTINUE);
    }
}

using DirectShareTest = ImageActionPageTest;

TEST_F(DirectShareTest, SizeWindowPlaceAndLinkDecide) {
    // Five share-like buttons compete here and one may win. The header button belongs to the
    // conversation, the wide one is 120 x 40, the small one is 16 x 16, and the last one stands in
    // a form that counts as the composer. The 32 x 32 button follows the 400 px image after a gap
    // of 8 px, so it starts at x = 408.
    load("direct",
         HEADER_SHARE + "<article data-message-author-role='assistant'><div style='display:flex;gap:8px'>" +
             image_tag() + "<div>" + icon_button("id='ok' aria-label='Share'") +
             "<button aria-label='Share link' style='width:120px;height:40px'>wide</button>"
             "<button aria-label='공유' style='width:16px;height:16px;padding:0'></button></div></div>"
             "</article><form>" +
             icon_button("aria-label='Share'") + "</form>");
    auto automation = this->automation();
    const DirectShareScan scan = automation._direct_share_action_scan(1, recorder());
    ASSERT_EQ(scan.status, DirectShareScan::Status::FOUND);
    EXPECT_EQ(scan.candidate->scope, "direct_share");
    EXPECT_EQ(scan.candidate->container_identity, "same_response");
    EXPECT_EQ(page->locator(scan.candidate->selector).get_attribute("id", 2000), "ok");
    // The fallback goes by the exact label: a search for labels that merely contain "Share" would
    // count four buttons here. It is therefore less precise than the main selector, which the
    // check above ties to one element.
    EXPECT_EQ(page->locator(scan.fallback_selector).count(), 2);  // the reply's and the composer's "Share"
    EXPECT_TRUE(emitted("[DIRECT_SHARE_REJECT] reason=global_chat_share_button aria=Share image"));
    EXPECT_TRUE(emitted("aria=\"Share link\""));
    EXPECT_TRUE(emitted("reject_reason=bbox_too_large"));
    EXPECT_TRUE(emitted("reject_reason=bbox_too_small"));
    EXPECT_TRUE(emitted("reject_reason=composer"));
    EXPECT_TRUE(emitted("[DIRECT_SHARE_FOUND] aria_label=Share identity="));
    EXPECT_TRUE(
        automation._validate_generated_image_action(&*scan.candidate, "before_direct_preserve").valid);
}

using ActionValidationTest = ImageActionPageTest;

TEST_F(ActionValidationTest, ComposerControlNeedsImageWordsAndALink) {
    // Both buttons have the same size and the same composer parent, so the label is what separates
    // the accepted one from the refused one.
    load("composer", "<form data-testid='composer'>" + icon_button("id='image' aria-label='Share image'") +
                         icon_button("id='plain' aria-label='Share'") + "</form>");
    auto automation = this->automation();
    // These candidates are built by hand without a scan. Fields not named here keep their
    // defaults, so the validator has little more than the locator, scope and label to go on.
    const auto candidate = [&](const std::string& id, const std::string& label) {
        return ImageTriggerCandidate{
            .locator = page->locator("#" + id), .scope = "image_batch", .aria_label = label};
    };
    const ImageTriggerCandidate image = candidate("image", "Share image");
    const ImageTriggerCandidate plain = candidate("plain", "Share");
    EXPECT_TRUE(automation._validate_generated_image_action(&image, "before_preserve", recorder()).valid);
    EXPECT_EQ(automation._validate_generated_image_action(&plain, "before_preserve").reason,
              "composer_action");
    // The same button that passed above is refused once the last argument is false: in the
    // composer, image words do not make up for a missing link.
    EXPECT_EQ(automation._validate_generated_image_action(&image, "before_preserve", {}, false).reason,
              "composer_action");
    EXPECT_EQ(automation._validate_generated_image_action(nullptr, "before_preserve").reason,
              "action_missing");
    EXPECT_TRUE(
        emitted("[ACTION_SCOPE_CHECK] phase=before_preserve valid=true reason=accepted aria=Share image"));
    EXPECT_TRUE(emitted("in_composer=true structurally_linked=true explicit_image_semantic=true"));
}

using HeldActionTest = ImageActionPageTest;

TEST_F(HeldActionTest, ReRenderedControlFoundByItsMarkOrFallback) {
    // The attributes are copied to an array first because the DOM collection is live, and removing
    // entries while walking it would skip some. The selector names both ids so that one script
    // serves both pages of this test.
    const std::string rerender_without_mark =
        "() => { const old = document.querySelector('#corner, #ok'); const copy = old.cloneNode(true);"
        " for (const a of Array.from(copy.attributes)) if (a.name.startsWith('data-morvane')) "
        "copy.removeAttribute(a.name);"
        " old.replaceWith(copy); }";
    // A clone keeps its attributes, the scan's mark included, but it is a new element. Finding it
    // again therefore depends on the selector and not on the old node.
    const std::string rerender_with_mark =
        "() => { const old = document.querySelector('#corner'); old.replaceWith(old.cloneNode(true)); }";

    load("held", reply_with_corner_share());
    auto automation = this->automation();
    const auto scan = automation._find_generated_image_action_batch(page->locator("#target"), "img");
    ASSERT_TRUE(scan.candidate);
    // The empty fourth argument means that no fallback selector is kept, so this control can be
    // found again by its mark alone.
    automation._preserve_generation_action("img", 0, *scan.candidate, "", "generated_image_action_found",
                                           recorder());
    EXPECT_EQ(automation.generation_workflow_step(), morvane::GenerationWorkflowStep::SHARE_ACTION_FOUND);
    // The answer is an optional, so comparing with a filled one also fails when no answer could be
    // given. An empty result passes neither as true nor as false.
    EXPECT_EQ(automation._preserved_share_action_is_available(), std::optional<bool>(true));
    page->evaluate(rerender_with_mark);
    EXPECT_EQ(automation._preserved_share_action_is_available(), std::optional<bool>(true));
    // The button is still on the page with the same id and label, but its mark is gone and no
    // fallback was kept, so it counts as unavailable.
    page->evaluate(rerender_without_mark);
    EXPECT_EQ(automation._preserved_share_action_is_available(), std::optional<bool>(false));

    // The page-wide scan's control also has its label to be found by.
    load("held_direct", "<article data-message-author-role='assistant'><div style='display:flex'>" +
                            image_tag() + icon_button("id='ok' aria-label='Share'") + "</div></article>");
    const auto direct = automation._direct_share_action_scan(2);
    ASSERT_EQ(direct.status, DirectShareScan::Status::FOUND);
    // The automation is the one that held the first control, so that one is dropped before the
    // next is kept.
    automation._clear_preserved_share_action();
    EXPECT_FALSE(automation.preserved_share_action().held());
    automation._preserve_generation_action("img", 0, *direct.candidate, direct.fallback_selector,
                                           "direct_share_found", {}, false);
    // This is the step that made the first control unavailable. Here the label is still "Share",
    // so the kept fallback finds the clone.
    page->evaluate(rerender_without_mark);
    EXPECT_EQ(automation._preserved_share_action_is_available(), std::optional<bool>(true));
    // With the mark already stripped, changing the label takes away the last way to find the
    // button.
    page->evaluate("() => document.querySelector('#ok').setAttribute('aria-label', 'Share chat')");
    EXPECT_EQ(automation._preserved_share_action_is_available(), std::optional<bool>(false));
}

}  // namespace
