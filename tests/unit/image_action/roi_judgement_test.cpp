// The region scan's judging and scoring of controls around an image.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chatgpt_automation/image_action/region_scan.h"
#include "image_box.h"

namespace {

using morvane::judge_roi_candidate;

using image_action_test::IMAGE;

/// A visible, enabled, clickable 32 x 32 button as the page script reports it.
nlohmann::json button(double x, double y, const std::string& label = "") {
    // Defaults describe a control with no tie to any image, so each test sets the relationship it
    // needs. The id is built from the truncated position, which is how the button at (450, 450)
    // gets the "s-450-450" used by the duplicate check.
    return {
        {"stableId", "s-" + std::to_string(static_cast<int>(x)) + "-" + std::to_string(static_cast<int>(y))},
        {"tag", "button"},
        {"role", ""},
        {"buttonLike", true},
        {"clickable", true},
        {"visible", true},
        {"enabled", true},
        {"preRejectReason", ""},
        {"ariaLabel", label},
        {"title", ""},
        {"dataTestid", ""},
        {"innerText", ""},
        {"textContent", ""},
        {"className", ""},
        {"dataState", ""},
        {"hasSvg", true},
        {"svgDownloadHint", false},
        {"containsImage", false},
        {"descendantControlCount", 0},
        {"sameResponse", false},
        {"sameContainer", false},
        {"sharedVisualCard", false},
        {"edgeRegion", ""},
        {"box", {{"x", x}, {"y", y}, {"width", 32}, {"height", 32}}},
    };
}

// Each control is arranged so that the expected reason is the one reported, which also pins which
// check speaks first when several could apply.
TEST(RoiJudgement, RejectionReasons) {
    struct Case {
        std::string name;
        nlohmann::json control;
        std::string reason;
    };
    // The label alone would read as a share; the class name brings in the excluded word. The
    // shared container rules out a missing relationship as the cause.
    nlohmann::json next_class = button(450, 450, "Share");
    next_class["className"] = "carousel-next";
    next_class["sameContainer"] = true;
    // An excluded word wins here even next to a strong share phrase. The trigger scoring rules
    // decide the opposite for a similar label, so the two must not be merged blindly.
    nlohmann::json strong_share_with_edit = button(450, 450, "Share this image, edit");
    strong_share_with_edit["sameContainer"] = true;
    // The box differs from the image by 2, 2, 3 and 3 px, all inside the 4 px allowance.
    nlohmann::json same_rect = button(102, 98, "Share");
    same_rect["box"] = {{"x", 102}, {"y", 98}, {"width", 397}, {"height", 403}};
    // 80 x 500 is 40000, exactly a quarter of the image's 400 x 400 = 160000, so the limit itself
    // already rejects.
    nlohmann::json quarter = button(100, 100, "Share");
    quarter["box"] = {{"x", 100}, {"y", 100}, {"width", 80}, {"height", 500}};
    // Its left edge is 660 - 500 = 160 px right of the image and its height range lies within the
    // image's, so the distance is 160, above 120.
    nlohmann::json far = button(660, 300, "Share");
    far["sameResponse"] = true;
    // This button lies over the image, yet overlap alone is not a relationship.
    nlohmann::json unrelated = button(450, 450, "Share");
    // Without a label and without an icon nothing hints at an action, although the container ties
    // it to the image.
    nlohmann::json silent = button(450, 450);
    silent["hasSvg"] = false;
    silent["sameContainer"] = true;
    // This control also lacks a relationship, so getting "hidden" back shows that the page's own
    // reason is returned ahead of the scan's checks.
    nlohmann::json page_hidden = button(450, 450, "Share");
    page_hidden["preRejectReason"] = "hidden";
    const std::vector<Case> cases = {
        {"class_name_next", next_class, "excluded_semantic:next"},
        {"no_strong_share_override", strong_share_with_edit, "excluded_semantic:edit"},
        {"same_rect_within_4px", same_rect, "same_as_image_rect"},
        {"quarter_of_the_image", quarter, "oversized_container"},
        {"rect_distance_above_120", far, "rect_distance_too_far"},
        {"no_relationship", unrelated, "no_valid_image_relationship"},
        {"no_signal", silent, "no_strong_image_action_signal"},
        {"page_reason_first", page_hidden, "hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge_roi_candidate(c.control, IMAGE, {}, {}).reject_reason, c.reason);
    }
}

// Both axes are about 84.84 px past the corner, and 84.84 times the square root of 2 is about
// 119.99, just within the 120 px limit. The 0.01 keeps rounding from pushing it over.
TEST(RoiJudgement, UnlabelledIconInTheCornerIsADownload) {
    // Its far corner 120 px from the image, in the bottom_right edge region, in the image's container.
    nlohmann::json icon = button(500 + 120 / 1.41421356237 - 0.01, 500 + 120 / 1.41421356237 - 0.01);
    icon["edgeRegion"] = "bottom_right";
    icon["sameContainer"] = true;
    const auto judgement = judge_roi_candidate(icon, IMAGE, {}, {});
    EXPECT_EQ(judgement.reject_reason, "");
    EXPECT_EQ(judgement.action_type, "download");
    // The terms add up to 1140 and the penalty at 120 px is 180, so the floor is 960; the real
    // distance is a hair shorter, which is why this is not an equality.
    EXPECT_GE(judgement.score, 500 + 300 + 180 + 100 + 60 - 1.5 * 120);
}

TEST(RoiJudgement, LabelledShareBelowTheImageInTheSameReply) {
    // 50 px below the bottom edge, inside the image's width: the bottom action row region.
    nlohmann::json share = button(300, 550, "Share");
    share["sameResponse"] = true;
    share["edgeRegion"] = "bottom_action_row";
    const auto judgement = judge_roi_candidate(share, IMAGE, {}, {});
    EXPECT_EQ(judgement.reject_reason, "");
    EXPECT_EQ(judgement.action_type, "share");
    EXPECT_EQ(judgement.position_pattern, "other");
    // 1890 from the terms minus 75 for the distance gives 1815.
    EXPECT_DOUBLE_EQ(judgement.score, 1200 + 350 + 180 + 100 + 60 + 0 - 1.5 * 50);
}

TEST(RoiJudgement, ScoreFloorAndDuplicates) {
    // An unlabelled icon beside the top-right corner, tied to the image only by where it sits.
    nlohmann::json weak = button(560, 60);
    weak["edgeRegion"] = "top_right";
    const auto below = judge_roi_candidate(weak, IMAGE, {}, {});
    EXPECT_EQ(below.reject_reason, "score_below_threshold");
    // A rejected control still carries its score, so the result shows how far below the minimum it
    // fell.
    EXPECT_LT(below.score, morvane::GENERATION_ROI_ACTION_MIN_SCORE);

    const nlohmann::json share = button(450, 450, "Share");
    // The shared container supplies the relationship that the plain button lacks, leaving
    // duplication as the reason to reject.
    nlohmann::json linked = share;
    linked["sameContainer"] = true;
    // A known id is enough with no known boxes, and the next check shows that a known box is
    // enough with no known ids.
    EXPECT_EQ(judge_roi_candidate(linked, IMAGE, {"s-450-450"}, {}).reject_reason, "duplicate_candidate");
    EXPECT_EQ(judge_roi_candidate(linked, IMAGE, {}, {{450, 450, 32, 32}}).reject_reason,
              "duplicate_candidate");
}

}  // namespace
