#pragma once
// The geometric search for an image's action control: one page-side pass collects the
// clickable controls around the image, then each is judged and scored here.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/locator.h"
#include "generated_image_download/image_trigger_candidate.h"

namespace morvane {

/// Minimum score of a region-scan candidate.
inline constexpr double GENERATION_ROI_ACTION_MIN_SCORE = 650.0;

/// Excluded only by the region scan, after the finder's excluded words.
inline constexpr std::array<std::string_view, 13> GENERATION_ROI_EXTRA_EXCLUDED_WORDS = {
    "zoom",     "확대",     "retry", "다시 시도",         "app download", "앱 다운로드", "navigation",
    "navigate", "previous", "next",  "페이지 내비게이션", "crop",         "pencil",
};

/// The edge regions, in the order they are tried.
inline constexpr std::array<std::string_view, 3> ROI_EDGE_REGIONS = {"bottom_right", "top_right",
                                                                     "bottom_action_row"};

/// The judgement of one control the page script returned.
struct RoiJudgement {
    std::string reject_reason;  ///< "" when accepted
    double score = 0;
    std::string action_type = "unknown_image_action";
    std::string position_pattern;
    std::string relationship_reason;
    bool edge_visual_relation = false;
    double center_distance = 0;
    double rect_distance = 0;
    double right_edge_distance = 0;
    double bottom_edge_distance = 0;
    bool inside_image = false;
    bool overlap = false;
    cdp::Box box;
};

/// Judges and scores one control (a mapping of the page script) against `image_box`.
/// `accepted_ids` and `accepted_boxes` are the stable identifiers and one-decimal boxes
/// of the candidates accepted before it (duplicates are rejected).
RoiJudgement judge_roi_candidate(const nlohmann::json& control, const cdp::Box& image_box,
                                 const std::vector<std::string>& accepted_ids,
                                 const std::vector<cdp::Box>& accepted_boxes);

/// `_find_image_action_in_roi`, `_find_image_action_with_roi_fallback`.
struct RoiScanResult {
    std::optional<ClassifiedImageTriggerCandidate> candidate;
    std::vector<nlohmann::ordered_json> rows;  ///< every judged control, accepted first
};

/// The image's place in the viewport (`_prepare_generated_image_for_action`).
struct ImageViewportState {
    cdp::Box box;
    bool in_viewport = false;
};

}  // namespace morvane
