// Judging and scoring one control the region scan collected around an image.

#include <algorithm>
#include <cmath>

#include "chatgpt_automation/image_action/region_scan.h"
#include "generated_image_download/image_action_words.h"
#include "generated_image_download/page_fields.h"

namespace morvane {

namespace {

// Decides whether one control near an image can serve as its action, and how strongly it should
// rank. judge_roi_candidate measures the geometry, reads words and flags from the page's mapping,
// derives how the control relates to the image, and then runs an ordered list of rejections. What
// passes is scored and must still reach a minimum. Nothing is remembered between calls: earlier
// acceptances come in through the two lists, which the caller has to extend before judging the
// next control.
constexpr double NO_SCORE = 0.0;

// This is a plain substring test, so "share" also matches within "share image". The texts searched
// are normalized, so the words have to be written in that form.
bool contains(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// Returns the first match, with the finder's list searched before the extra one, or an empty
// string. The word found ends up in the reject reason.
std::string excluded_word(std::string_view exclusion_semantic) {
    std::string word = first_word_in(exclusion_semantic, IMAGE_ACTION_EXCLUDED_WORDS);
    if (word.empty()) word = first_word_in(exclusion_semantic, GENERATION_ROI_EXTRA_EXCLUDED_WORDS);
    return word;
}

// Names where the control sits; the first matching test wins. For a 400 by 300 image at the
// origin, a 32 by 32 control at (360, 10) has its centre at (376, 26), past 280 and above 100, so
// it is top_right_overlay. On a low image the top and bottom bands can overlap, and then the top
// corner is chosen.
std::string position_pattern(const cdp::Box& image, const cdp::Box& control, bool horizontal, bool overlap) {
    const double image_right = image.x + image.width;
    const double image_bottom = image.y + image.height;
    // The bands grow with the image but stay within limits: a width of 400 gives 120, 200 gives 80
    // instead of 60, and 800 gives 160 instead of 240.
    const double right_band = std::clamp(image.width * 0.3, 80.0, 160.0);
    const double vertical_band = std::clamp(image.height * 0.25, 100.0, 160.0);
    const double cx = control.x + control.width / 2;
    const double cy = control.y + control.height / 2;
    if (overlap && cx >= image_right - right_band && cy <= image.y + vertical_band)
        return "top_right_overlay";
    if (overlap && cx >= image_right - right_band && cy >= image_bottom - vertical_band)
        return "bottom_right_overlay";
    if (overlap && cx <= image.x + right_band && cy >= image_bottom - vertical_band)
        return "bottom_left_overlay";
    // Looks at the control's top edge, from 8 above the image's bottom to 40 below it. It stands
    // before the inside test, so a control straddling the bottom edge away from the corners counts
    // as part of the row.
    if (horizontal && control.y >= image_bottom - 8 && control.y <= image_bottom + 40)
        return "bottom_action_row";
    if (overlap) return "inside_overlay";
    return "other";
}

// The strings must match those position_pattern returns; an unknown one silently earns 0, like
// "other".
double pattern_term(std::string_view pattern) {
    if (pattern == "top_right_overlay" || pattern == "bottom_right_overlay") return 240;
    if (pattern == "bottom_left_overlay" || pattern == "bottom_action_row") return 180;
    if (pattern == "inside_overlay") return 80;
    return 0;
}

}  // namespace

// Fills in the measurements and the action type even for a rejected control, because the log lines
// and rows print them.
RoiJudgement judge_roi_candidate(const nlohmann::json& control, const cdp::Box& image_box,
                                 const std::vector<std::string>& accepted_ids,
                                 const std::vector<cdp::Box>& accepted_boxes) {
    RoiJudgement judgement;
    const cdp::Box box = box_from_json(control.value("box", nlohmann::json())).value_or(cdp::Box{});
    judgement.box = box;
    const double image_left = image_box.x;
    const double image_right = image_box.x + image_box.width;
    const double image_top = image_box.y;
    const double image_bottom = image_box.y + image_box.height;
    const double right = box.x + box.width;
    const double bottom = box.y + box.height;

    // Geometry.
    const bool compact = is_compact_control(box);
    // A box without height gets ratio 0, which avoids a division by zero and fails the icon test.
    const double ratio = box.height > 0 ? box.width / box.height : 0;
    const bool normal_icon_size = box.width >= 24 && box.width <= 56 && box.height >= 24 &&
                                  box.height <= 56 && ratio >= 0.6 && ratio <= 1.6;
    judgement.center_distance = std::hypot(box.x + box.width / 2 - (image_left + image_box.width / 2),
                                           box.y + box.height / 2 - (image_top + image_box.height / 2));
    // Each gap is 0 when the ranges touch or overlap on that axis. A control 12 to the right and 5
    // below the image gets a rect_distance of 13.
    const double dx = std::max({image_left - right, box.x - image_right, 0.0});
    const double dy = std::max({image_top - bottom, box.y - image_bottom, 0.0});
    judgement.rect_distance = std::hypot(dx, dy);
    const bool horizontal = right >= image_left && box.x <= image_right;
    const bool vertical = bottom >= image_top && box.y <= image_bottom;
    // The comparisons include the edges, so a control that just touches the image counts as
    // overlapping.
    judgement.overlap = horizontal && vertical;
    judgement.inside_image =
        box.x >= image_left && right <= image_right && box.y >= image_top && bottom <= image_bottom;
    // Takes the nearer of the control's two sides. With the image's right edge at 400, a control
    // from 360 to 392 gives 8. These two distances are reported but do not affect the verdict.
    judgement.right_edge_distance = std::min(std::abs(box.x - image_right), std::abs(right - image_right));
    judgement.bottom_edge_distance =
        std::min(std::abs(box.y - image_bottom), std::abs(bottom - image_bottom));
    judgement.position_pattern = position_pattern(image_box, box, horizontal, judgement.overlap);
    const bool same_row_or_overlay = judgement.overlap || judgement.position_pattern == "bottom_action_row";

    // Semantics.
    const std::string semantic =
        normalized_join({page_fields::text(control, "ariaLabel"), page_fields::text(control, "title"),
                         page_fields::text(control, "dataTestid"), page_fields::text(control, "innerText"),
                         page_fields::text(control, "textContent")});
    // Class names and state can exclude a control but cannot mark it as share or download, since
    // the signals below search `semantic` alone.
    const std::string exclusion_semantic =
        semantic + " " +
        normalized_join({page_fields::text(control, "className"), page_fields::text(control, "dataState")});
    const std::string excluded = excluded_word(exclusion_semantic);
    const bool share_signal = contains(
        semantic, {"share this image", "share image", "share", "이 이미지 공유", "이미지 공유", "공유"});
    const bool download_signal =
        contains(semantic, {"download image", "download", "이미지 다운로드", "다운로드"});
    const bool has_svg = page_fields::flag(control, "hasSvg");
    const std::string edge_region = page_fields::text(control, "edgeRegion");
    const bool same_response = page_fields::flag(control, "sameResponse");
    const bool same_container = page_fields::flag(control, "sameContainer");
    const bool shared_card = page_fields::flag(control, "sharedVisualCard");
    // An icon without wording. Joining empty texts may leave spaces behind, so the test looks for
    // a non-space character instead of an empty string.
    const bool icon_signal = has_svg && semantic.find_first_not_of(' ') == std::string::npos;
    // An unlabelled icon is taken for a download control when it sits in the bottom right region
    // and shares the image's container or card. This weaker guess scores 500, against 1150 for a
    // download word.
    const bool svg_download_signal =
        page_fields::flag(control, "svgDownloadHint") ||
        (icon_signal && edge_region == "bottom_right" && (same_container || shared_card));
    // Share wins when both kinds of words are present, matching the order in the signal term.
    if (share_signal)
        judgement.action_type = "share";
    else if (download_signal || svg_download_signal)
        judgement.action_type = "download";

    // Structure.
    const std::string tag = page_fields::text(control, "tag");
    const bool button_structure =
        tag == "button" || tag == "a" || page_fields::text(control, "role") == "button";
    const bool visible = page_fields::flag(control, "visible");
    const bool enabled = page_fields::flag(control, "enabled");
    const bool button_like = page_fields::flag(control, "buttonLike");
    const bool clickable = page_fields::flag(control, "clickable");
    const bool contains_image = page_fields::flag(control, "containsImage");
    const double image_area = std::max(1.0, image_box.width * image_box.height);
    const bool same_rect = std::abs(box.x - image_box.x) <= 4 && std::abs(box.y - image_box.y) <= 4 &&
                           std::abs(box.width - image_box.width) <= 4 &&
                           std::abs(box.height - image_box.height) <= 4;
    // One of the three limits is enough. Beside a 60 by 60 image a 32 by 32 control is oversized,
    // since 32 exceeds half the width.
    const bool oversized = box.width * box.height / image_area >= 0.25 || box.width >= image_box.width / 2 ||
                           box.height >= image_box.height / 2;
    const int descendants = static_cast<int>(page_fields::number(control, "descendantControlCount"));

    // Lets a small icon or labelled control in a right-hand corner qualify without a shared
    // response, container or card. It serves both as a relationship and as a strong signal below,
    // hence the many conditions.
    judgement.edge_visual_relation = (edge_region == "top_right" || edge_region == "bottom_right") &&
                                     visible && enabled && button_like && clickable && compact &&
                                     judgement.rect_distance <= IMAGE_TRIGGER_RADIUS && !same_rect &&
                                     !contains_image && !oversized && descendants == 0 && excluded.empty() &&
                                     (has_svg || share_signal || download_signal);
    // The order picks just the name to report. The score adds the three page relations separately,
    // so several can count at once.
    if (same_response)
        judgement.relationship_reason = "same_response";
    else if (same_container)
        judgement.relationship_reason = "same_container";
    else if (shared_card)
        judgement.relationship_reason = "shared_visual_card";
    else if (judgement.edge_visual_relation)
        judgement.relationship_reason = "compact_svg_in_image_corner";
    else
        judgement.relationship_reason = "none";
    const bool relationship_valid = judgement.relationship_reason != "none";
    const bool strong_signal =
        share_signal || download_signal || svg_download_signal || judgement.edge_visual_relation ||
        (icon_signal && (same_container || shared_card) && normal_icon_size && same_row_or_overlay);

    const std::string stable_id = page_fields::text(control, "stableId");
    const cdp::Box rounded = rounded_box(box);
    // Either the same id or the same rounded box makes a duplicate, which catches twins that carry
    // different ids.
    const bool duplicate =
        (!stable_id.empty() &&
         std::find(accepted_ids.begin(), accepted_ids.end(), stable_id) != accepted_ids.end()) ||
        std::any_of(accepted_boxes.begin(), accepted_boxes.end(), [&](const cdp::Box& other) {
            return other.x == rounded.x && other.y == rounded.y && other.width == rounded.width &&
                   other.height == rounded.height;
        });

    // The first failing check gives the reason, so a control that is both hidden and oversized is
    // reported as hidden. The page's own reason goes before the checks made here.
    const auto rejection = [&]() -> std::string {
        const std::string page_reason = page_fields::text(control, "preRejectReason");
        // The page knows that a word matched, not which one.
        if (page_reason == "excluded_semantic" && !excluded.empty()) return "excluded_semantic:" + excluded;
        if (!page_reason.empty()) return page_reason;
        if (!visible) return "hidden";
        if (!enabled) return "disabled";
        if (!(button_like && button_structure)) return "not_button_like";
        if (!clickable) return "not_clickable";
        if (same_rect) return "same_as_image_rect";
        if (contains_image) return "contains_full_image";
        if (oversized) return "oversized_container";
        if (descendants > 0) return "has_descendant_button";
        if (!compact) return "not_compact";
        if (!excluded.empty()) return "excluded_semantic:" + excluded;
        if (judgement.rect_distance > IMAGE_TRIGGER_RADIUS) return "rect_distance_too_far";
        if (!relationship_valid) return "no_valid_image_relationship";
        if (!strong_signal) return "no_strong_image_action_signal";
        if (duplicate) return "duplicate_candidate";
        return {};
    };
    const std::string reason = rejection();
    judgement.reject_reason = reason;
    if (!reason.empty()) {
        judgement.score = NO_SCORE;
        return judgement;
    }

    // The strongest signal counts alone; the terms are not added together.
    const double signal_term = share_signal ? 1200 : download_signal ? 1150 : svg_download_signal ? 500 : 0;
    const double proximity_term = judgement.rect_distance == 0    ? 260
                                  : judgement.rect_distance <= 40 ? 180
                                                                  : 60;
    // An unlabelled icon button in a shared card, 20 below the image, gets 250 + 180 + 100 + 180 +
    // 180 - 30 = 860 and passes. A corner icon button 10 to the right of the image with no other
    // relation gets 180 + 100 + 180 - 15 = 445 and fails.
    judgement.score = signal_term + (same_response ? 350 : 0) + (shared_card ? 250 : 0) +
                      (same_container ? 300 : 0) + (has_svg ? 180 : 0) + (button_structure ? 100 : 0) +
                      proximity_term + pattern_term(judgement.position_pattern) -
                      1.5 * judgement.rect_distance;
    // The score is kept beside the reason, so the row shows how far the control fell short.
    if (judgement.score < GENERATION_ROI_ACTION_MIN_SCORE) judgement.reject_reason = "score_below_threshold";
    return judgement;
}

}  // namespace morvane
