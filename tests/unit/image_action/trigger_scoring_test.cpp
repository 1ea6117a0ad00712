// The nearest-control finder's word and geometry rules on facts as the page reports them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "generated_image_download/image_action_words.h"
#include "generated_image_download/image_trigger_finder.h"
#include "image_box.h"

namespace {

using morvane::ImageTriggerFacts;
using morvane::score_image_trigger;

using image_action_test::IMAGE;

/// A visible, enabled 32 x 32 control whose centre lies `distance` px left of the corner.
ImageTriggerFacts control(const std::string& label, double distance = 20, double width = 32,
                          double height = 32) {
    // The centre sits level with the image's bottom edge, so the corner distance is purely
    // horizontal and stays the same when the size changes. With the defaults the box starts at
    // (464, 484) and its centre is (480, 500), 20 px from the corner.
    ImageTriggerFacts facts;
    facts.visible = true;
    facts.enabled = true;
    facts.box = cdp::Box{500 - distance - width / 2, 500 - height / 2, width, height};
    facts.tag = "button";
    facts.aria_label = label;
    return facts;
}

TEST(TriggerScoring, ExclusionReasonsInOrder) {
    struct Case {
        std::string name;
        ImageTriggerFacts facts;
        std::string scope;
        std::string reason;
    };
    ImageTriggerFacts icon_only = control("");
    icon_only.svg_count = 1;
    ImageTriggerFacts unlabelled = control("");
    // Its centre (535, 535) is about 49.5 px from the corner and its size is compact, so only the
    // missing overlap with the image can exclude it on the page scope.
    ImageTriggerFacts outside_page = control("Share");
    outside_page.box = cdp::Box{520, 520, 30, 30};  // beside the corner, not over the image
    // Exclusion words match as substrings, so "Regenerate" is caught by "rate". A strong share
    // phrase overrides an exclusion word, while a plain label does not. The limits include their
    // own values: 120 px and 20 x 20 pass, 121 px and a width of 19 fail.
    const std::vector<Case> cases = {
        {"share_in_ancestor", control("Share"), "ancestor_1", ""},
        {"regenerate_holds_rate", control("Regenerate"), "ancestor_1", "excluded:rate"},
        {"edit_word", control("Edit image"), "ancestor_1", "excluded:edit image"},
        {"strong_share_overrides_exclusion", control("Share this image or edit"), "ancestor_1", ""},
        {"korean_copy", control("응답 복사"), "ancestor_2", "excluded:응답 복사"},
        {"120_px_is_near_enough", control("Share", 120), "ancestor_1", ""},
        {"121_px_too_far", control("Share", 121), "ancestor_1", "too_far_from_image_bottom_right"},
        {"20_by_20_compact", control("Share", 20, 20, 20), "ancestor_1", ""},
        {"19_by_20_not_compact", control("Share", 20, 19, 20), "ancestor_1", "not_compact"},
        {"81_by_40_not_compact", control("Share", 20, 81, 40), "ancestor_1", "not_compact"},
        {"page_scope_outside_image", outside_page, "page", "not_image_related"},
        {"page_scope_over_image", control("Share"), "page", ""},
        {"icon_without_words", icon_only, "sibling_1", ""},
        {"neither_words_nor_icon", unlabelled, "sibling_1", "no_action_or_svg_signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto score = score_image_trigger(c.facts, c.scope, IMAGE);
        // An excluded control still yields a score object with its reason and identity; an empty
        // optional is kept for controls that cannot be used at all. The assertion guards the
        // dereferences below.
        ASSERT_TRUE(score.has_value());
        EXPECT_EQ(score->excluded_reason, c.reason);
        EXPECT_EQ(score->identity.size(), 16u);
    }
}

TEST(TriggerScoring, ScoreTermsAndDistance) {
    // Strong share over the image in an ancestor: 500 + 1000 + 300 + 250 + 180 + 140 - 2 x 20.
    ImageTriggerFacts facts = control("이 이미지 공유");
    facts.svg_count = 2;
    auto score = score_image_trigger(facts, "ancestor_1", IMAGE);
    ASSERT_TRUE(score);
    EXPECT_DOUBLE_EQ(score->distance, 20.0);
    // The terms add up to 2370, and two points per pixel over 20 px take off 40.
    EXPECT_DOUBLE_EQ(score->score, 2330.0);

    // Plain "download" on the page scope, overlapping, no icon: 500 + 300 + 180 - 2 x 20.
    score = score_image_trigger(control("Download"), "page", IMAGE);
    ASSERT_TRUE(score);
    // The 1000, 250 and 140 terms drop out here, leaving 980 - 40 = 940.
    EXPECT_DOUBLE_EQ(score->score, 940.0);
}

TEST(TriggerScoring, UnusableControlsAreNoCandidates) {
    struct Case {
        std::string name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(ImageTriggerFacts&);
    };
    const std::vector<Case> cases = {
        {"hidden", [](ImageTriggerFacts& f) { f.visible = false; }},
        {"disabled", [](ImageTriggerFacts& f) { f.enabled = false; }},
        {"disabled_attribute", [](ImageTriggerFacts& f) { f.has_disabled_attribute = true; }},
        {"aria_disabled", [](ImageTriggerFacts& f) { f.aria_disabled = "true"; }},
        {"no_box", [](ImageTriggerFacts& f) { f.box.reset(); }},
        {"zero_width", [](ImageTriggerFacts& f) { f.box->width = 0; }},
        {"pointer_transparent", [](ImageTriggerFacts& f) { f.pointer_events = "none"; }},
        {"transparent", [](ImageTriggerFacts& f) { f.opacity = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh control that would otherwise be accepted, so the single
        // spoiled fact must be what removes it. The box is set at this point, which the zero width
        // case needs before it dereferences it.
        ImageTriggerFacts facts = control("Share");
        c.spoil(facts);
        EXPECT_FALSE(score_image_trigger(facts, "ancestor_1", IMAGE).has_value());
    }
}

TEST(ActionText, NormalisationForSubstringTests) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Outer whitespace is trimmed and inner runs, tabs and newlines included, shrink to one space.
    // Text is also composed and case-folded, so that a substring test finds a word however the
    // page spelled it; "ß" becoming "ss" shows that lowercasing alone would not do.
    const std::vector<Case> cases = {
        {"  Share\t\n THIS   Image ", "share this image"},
        {"Down\u200Bload", "download"},         // format characters are dropped
        {"STRASSE Straße", "strasse strasse"},  // full case folding
        {"\u1100\u1161\u11A8", "\uAC01"},       // NFC: conjoining jamo compose
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(morvane::normalize_image_action_text(c.input), c.expected) << c.input;
}

TEST(ActionText, RoundedBoxAndCornerDistance) {
    // Boxes are rounded to one decimal: 10.04 becomes 10.0 and 3.26 becomes 3.3.
    const cdp::Box rounded = morvane::rounded_box({10.04, 10.05, 3.26, 7.0});
    EXPECT_DOUBLE_EQ(rounded.x, 10.0);
    EXPECT_DOUBLE_EQ(rounded.width, 3.3);
    // The distance runs from the image's corner (100, 100) to the control's centre (130, 140), so
    // 30 and 40 give 50.
    EXPECT_DOUBLE_EQ(morvane::_image_bottom_right_distance({0, 0, 100, 100}, {100, 100, 60, 80}), 50.0);
}

}  // namespace
