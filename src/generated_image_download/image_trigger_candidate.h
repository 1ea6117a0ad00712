#pragma once
// The candidate records every image-action finder returns, and the image anchor.

#include <nlohmann/json.hpp>
#include <string>

#include "cdp/locator.h"

namespace morvane {

class TriggerLocator;

/// A control a finder looked at. Mutable: finders adjust the score, the monitor swaps
/// the locator and box. The locator is always the unbounded one, so a held candidate
/// outlives the budget it was found under.
struct ImageTriggerCandidate {
    cdp::Locator locator;
    std::string selector{};  ///< addresses the control on the page
    std::string scope{};     ///< stable, ancestor_N, sibling_N, page, roi, image_batch, direct_share
    cdp::Box box{};
    double distance = 0;  ///< finder-specific distance from the image
    double score = 0;     ///< finder-specific score
    std::string tag{};    ///< lower case
    std::string role{};
    std::string aria_label{};
    std::string title{};
    std::string text{};
    int index = 0;  ///< position in the finder's enumeration
    std::string data_testid{};
    std::string identity{};            ///< 16 hex digits (finder-specific recipe)
    std::string container_identity{};  ///< the container's identity, or a relation word
    int sibling_index = -1;
    std::string excluded_reason{};  ///< empty for an acceptable candidate

    /// The form for diagnostics and reports: rounded box, one-decimal numbers, texts cut
    /// to 80 characters, no locator.
    nlohmann::ordered_json safe_dict() const;
};

/// A candidate with what kind of action it is and where the region scan found it.
struct ClassifiedImageTriggerCandidate : ImageTriggerCandidate {
    std::string action_type = "unknown_image_action";  ///< or "share", "download"
    std::string edge_region;  ///< region-scan edge region, "anchored_batch", "direct_aria_label" or ""

    ClassifiedImageTriggerCandidate(ImageTriggerCandidate base, std::string type = "unknown_image_action",
                                    std::string region = {})
        : ImageTriggerCandidate(std::move(base)),
          action_type(std::move(type)),
          edge_region(std::move(region)) {}

    nlohmann::ordered_json safe_dict() const;
};

/// The image a nearest-control search starts from.
struct ImageTriggerAnchor {
    const TriggerLocator& locator;  ///< the image element (plain or bounded)
    cdp::Box box;
};

/// `text` cut to at most `max_chars` characters (not bytes).
std::string cut_text(std::string_view text, std::size_t max_chars);

/// A box as {"x","y","width","height"}, rounded to one decimal.
nlohmann::ordered_json box_json(const cdp::Box& box);

/// A box read from a mapping with `x`, `y`, `width`, `height` (missing ones 0); absent
/// when `value` is not a mapping.
std::optional<cdp::Box> box_from_json(const nlohmann::json& value);

}  // namespace morvane
