#pragma once
// What the generation monitor hands to the download and the worker: the winning image
// with its own action control, and the monitor's result around it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cdp/locator.h"
#include "models/models.h"

namespace morvane {

/// Where an image stands in the monitor's eyes; the texts are event payloads.
/// INVALID is declared for readers and never produced.
enum class GenerationImageState { PLACEHOLDER, GENERATING, STABILIZING, COMPLETED, INVALID };

/// How a monitor call ended. A returned result always says COMPLETED; every other
/// outcome is thrown.
enum class GenerationMonitorStatus { COMPLETED, TIMEOUT, ERROR, CANCELLED };

std::string_view to_string(GenerationImageState state);
std::string_view to_string(GenerationMonitorStatus status);

/// The generated image that won, where it lives and the action control found for it.
/// Built once by the monitor and read only afterwards.
struct ImageDetection {
    std::string selector{};  ///< the image selector that matched
    int image_index = 0;     ///< index among that selector's matches in its scope
    int natural_width = 0;
    int natural_height = 0;
    std::string identity{};  ///< hash of normalized source, natural size and rounded top
    int assistant_index = -1;
    std::string src{};
    double bounding_width = 0;
    double bounding_height = 0;
    bool complete = false;
    int stable_count = 0;
    std::vector<std::string> selectors_found{};
    std::string scope_name = "latest_assistant";
    std::optional<cdp::Locator> scope_locator{};
    std::optional<cdp::Locator> image_locator{};
    bool download_button_found = false;
    std::string image_src_fingerprint{};
    std::optional<cdp::Box> bounding_box{};
    std::optional<cdp::Locator> response_container_locator{};
    std::optional<cdp::Locator> image_container_locator{};
    std::optional<cdp::Locator> connected_download_locator{};
    std::string detection_strategy{};
    double detected_at = 0.0;  ///< wall clock, seconds since the epoch
    int download_button_count_before = 0;
    std::optional<cdp::Locator> stable_action_locator{};
    std::string stable_action_selector{};
    std::optional<cdp::Box> stable_action_bbox{};
    std::string stable_action_aria_label{};
    std::string stable_action_identity{};
    int stable_action_seen_count = 0;
    std::string stable_action_title{};
    std::string stable_action_tag{};
    std::string stable_action_role{};
    std::string stable_action_data_testid{};
    int stable_action_index = -1;
    std::string stable_action_container_identity{};
    int stable_action_sibling_index = -1;
    std::string stable_action_type = "unknown_image_action";
    std::string stable_action_scope{};
    bool stable_action_structurally_linked = false;
};

/// A completed monitor call. Decomposes into (snapshot, detection), the pair the worker needs:
/// `auto [snapshot, detection] = result;`
struct GenerationMonitorResult {
    GenerationMonitorStatus status = GenerationMonitorStatus::COMPLETED;
    MessageSnapshot snapshot{};  ///< taken after completion
    ImageDetection detection{};
    std::optional<cdp::Locator> image_container{};
    double first_seen_at = 0.0;  ///< wall clock; 0.0 when nothing was seen in this call
    double completed_at = 0.0;
    double total_observation_seconds = 0.0;
    std::vector<std::string> fingerprint_history{};
    std::vector<std::pair<int, int>> natural_size_history{};
    std::vector<cdp::Box> bounding_history{};
    int stable_count = 0;
    bool action_button_found = false;
    int action_button_stable_count = 0;
    bool generation_indicator_last_seen = false;
    std::string completion_reason{};  ///< "ACTION_BUTTON_STABLE" or "IMAGE_AND_UI_STABLE"
    bool was_placeholder_first = false;
    bool source_changed_during_generation = false;
    int recheck_count = 0;

    template <std::size_t I>
    const auto& get() const {
        static_assert(I < 2);
        if constexpr (I == 0)
            return snapshot;
        else
            return detection;
    }
};

}  // namespace morvane

template <>
struct std::tuple_size<morvane::GenerationMonitorResult> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, morvane::GenerationMonitorResult> {
    using type = const morvane::MessageSnapshot;
};
template <>
struct std::tuple_element<1, morvane::GenerationMonitorResult> {
    using type = const morvane::ImageDetection;
};
