// The nearest-control finder, the image preparation and the bounded region scan on
// fixture pages.

#include <chrono>

#include "browser/image_action/image_action_fixture.h"
#include "chatgpt_automation/image_action/bounded_locator.h"
#include "generated_image_download/image_trigger_finder.h"

namespace {

using morvane::BoundedGenerationLocator;
using morvane::GenerationCandidateBudget;
using morvane::PlainTriggerLocator;
using morvane::testing::icon_button;
using morvane::testing::image_tag;
using morvane::testing::ImageActionPageTest;

// The deadline is fixed when this is called, so a test creates the budget after the page has
// loaded, just before the scan it limits.
GenerationCandidateBudget budget_of(int ms) {
    return GenerationCandidateBudget(GenerationCandidateBudget::Clock::now() + std::chrono::milliseconds(ms),
                                     ms, 1, 0);
}

/// An image card with a toolbar of decoys and, in the very corner, its share control.
std::string card_with_toolbar(const std::string& corner_label) {
    // The label lands inside a single-quoted attribute and must not contain a single quote. The
    // hidden button stands outside the article and carries a fitting label, so only its display
    // style keeps it from being a candidate.
    return "<article data-message-author-role='assistant'><figure "
           "style='position:relative;width:400px;margin:20px'>" +
           image_tag() + "<div style='position:absolute;right:4px;bottom:4px;display:flex;gap:4px'>" +
           icon_button("aria-label='Regenerate'") + icon_button("aria-label='Copy image'") +
           icon_button("id='corner' aria-label='" + corner_label + "'") +
           "</div></figure></article><button id='hidden' aria-label='Share image' "
           "style='display:none'>x</button>";
}

using FinderTest = ImageActionPageTest;

// Three buttons share the toolbar and one hidden button is offered as the preferred control. The
// finder must choose the share button near the image and give a reason for each decoy it looked
// at.
TEST_F(FinderTest, PicksTheCornerControlAndExcludesTheDecoysByWord) {
    load("finder", card_with_toolbar("Share"));
    const PlainTriggerLocator image(page->locator("#target"));
    const PlainTriggerLocator whole_page(page);
    const cdp::Box box = *page->locator("#target").bounding_box(2000);
    morvane::ImageTriggerSearchOptions options;
    // Offers the finder a preferred control that is not displayed, so it has to go on to the
    // controls around the image.
    options.preferred_locators = {page->locator("#hidden")};
    options.emitter = [&](const std::string& line) { lines.push_back(line); };
    const auto search = morvane::find_image_action_trigger({image, box}, whole_page, options);
    ASSERT_TRUE(search.selected.has_value());
    EXPECT_EQ(aria_of(search.selected->locator), "Share");
    // The scope's prefix shows that the control was found through an ancestor of the image, not
    // through the preferred list or the whole page.
    EXPECT_EQ(search.selected->scope.rfind("ancestor_", 0), 0u) << search.selected->scope;
    // Looks up the exclusion reason by label. A control with no entry gives a fixed text, which
    // tells being skipped apart from being inspected and rejected.
    const auto reason_of = [&](const std::string& label) {
        for (const auto& safe : search.inspected)
            if (safe["aria_label"] == label) return safe["excluded_reason"].get<std::string>();
        return std::string("(not inspected)");
    };
    // The word is matched inside the label: "Regenerate" ends in "rate".
    EXPECT_EQ(reason_of("Regenerate"), "excluded:rate");
    EXPECT_EQ(reason_of("Copy image"), "excluded:copy");
    EXPECT_EQ(reason_of("Share image"), "(not inspected)");  // the hidden preferred control
    EXPECT_TRUE(emitted("IMAGE_TRIGGER_SELECTED {"));
}

using PreparationTest = ImageActionPageTest;

// Prepares the same image twice. The first call has to scroll to it and hover despite a covering
// element; the second finds it in view and must not scroll again.
TEST_F(PreparationTest, ScrollOnlyWhenNeededAndHoverTheParentWhenCovered) {
    // The spacer puts the image far below the first view. The later div is shifted up by 400 px to
    // lie over the image, and its negative margin cancels its own height in the layout.
    load("prepare",
         "<div style='height:3000px'></div><div id='parent' style='padding-bottom:1000px'>" + image_tag() +
             "<div style='position:relative;top:-400px;width:400px;height:400px;margin-bottom:-400px'></div>"
             "</div>");
    auto automation = this->automation();
    const auto first =
        automation._prepare_generated_image_for_action(page->locator("#target"), "img", recorder());
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->in_viewport);
    EXPECT_TRUE(
        emitted("[GENERATED_IMAGE_SCROLL] image_identity=img before_viewport=false after_viewport=true "
                "result=SCROLLED"));
    EXPECT_TRUE(emitted("[GENERATED_IMAGE_HOVER] image_identity=img result=SUCCESS"));
    // Drops the first call's lines, so the check below can only be met by the second call.
    lines.clear();
    automation._prepare_generated_image_for_action(page->locator("#target"), "img", recorder());
    EXPECT_TRUE(emitted("before_viewport=true after_viewport=true result=ALREADY_VISIBLE"));
}

using RegionScanTest = ImageActionPageTest;

// The icon has no label, so its place in the image's corner is what makes it a download. The
// labelled Zoom button and the wide text button must not be chosen in its stead.
TEST_F(RegionScanTest, UnlabelledCornerIconIsTheImagesDownload) {
    // The emoji takes two UTF-16 units, so the text is 159 + 2 = 161 units long and a cut after
    // 160 falls between its two halves.
    load("roi", "<figure style='position:relative;width:400px;margin:20px'>" + image_tag() +
                    icon_button("id='icon'", "position:absolute;right:6px;bottom:6px") +
                    icon_button("aria-label='Zoom'", "position:absolute;right:6px;top:6px") +
                    // Its text is cut inside an emoji's surrogate pair.
                    "<button style='position:absolute;left:0;bottom:0;width:300px'>" + std::string(159, 'a') +
                    "\U0001F600</button></figure>");
    auto automation = this->automation();
    const auto budget = budget_of(1000);
    const BoundedGenerationLocator image(page->locator("#target"), budget, "image");
    const cdp::Box box = *page->locator("#target").bounding_box(2000);
    // The 1 and the 0 passed here return in the log line checked below as cycle=1 and
    // image_index=0.
    const auto result = automation._find_image_action_with_roi_fallback(image, box, budget, 1, 0, recorder());
    ASSERT_TRUE(result.candidate.has_value());
    EXPECT_EQ(result.candidate->scope, "roi");
    EXPECT_EQ(result.candidate->action_type, "download");
    EXPECT_EQ(result.candidate->edge_region, "bottom_right");
    EXPECT_GE(result.candidate->score, 960.0);
    // The returned selector must lead back to the same element when it is used on the page by
    // itself.
    EXPECT_EQ(page->locator(result.candidate->selector).get_attribute("id", 2000), "icon");
    EXPECT_TRUE(emitted("candidate_rejected reason=excluded_semantic:zoom"));
    EXPECT_TRUE(
        emitted("[IMAGE_ACTION_EDGE_ROI_CANDIDATE] cycle=1 image_index=0 region=bottom_right eligible=true"));
    // The edge regions already gave a candidate, so the scan of the full region must not have run.
    EXPECT_FALSE(emitted("FALLBACK_FULL_ROI"));
}

// The page stops answering, so each stage of the scan has to give up on the budget's time. Both
// fallbacks must still be tried before GenerationCandidateTimeout reaches the caller.
TEST_F(RegionScanTest, HungPageSpendsTheBudgetInsteadOfStallingTheScan) {
    load("hung", "<figure style='position:relative;width:400px'>" + image_tag() + "</figure>");
    // Measured before the page hangs, because reading the box needs an answer from the page.
    const cdp::Box box = *page->locator("#target").bounding_box(2000);
    // The renderer's main thread stays busy far longer than the image's slice.
    page->evaluate(
        "() => { setTimeout(() => { const end = Date.now() + 8000; while (Date.now() < end) {} }, 0); }");
    // The script only schedules the busy loop with a zero timeout, so evaluate can return before
    // the loop starts. This time therefore lies close to the end of the 8 s hang.
    const auto hang_ends = GenerationCandidateBudget::Clock::now() + std::chrono::seconds(8);
    // Gives the scheduled loop time to start, so the page is already hung when the scan begins.
    page->wait_for_timeout(100);
    auto automation = this->automation();
    // 700 ms is far less than the 8 s hang, so the budget must run out while the page is still
    // blocked.
    const auto budget = budget_of(700);
    const BoundedGenerationLocator image(page->locator("#target"), budget, "image");
    EXPECT_THROW(automation._find_image_action_with_roi_fallback(image, box, budget, 2, 0, recorder()),
                 morvane::GenerationCandidateTimeout);
    EXPECT_TRUE(emitted("decision=FALLBACK_FULL_ROI"));
    EXPECT_TRUE(emitted("decision=FALLBACK_LEGACY"));
    // Every stage gave up on its own; none waited for the page to come back.
    EXPECT_LT(GenerationCandidateBudget::Clock::now(), hang_ends);
}

}  // namespace
