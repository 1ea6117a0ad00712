#pragma once
// One image a poll cycle found worth judging, with the control attached to it, if any.

#include <optional>
#include <string>
#include <tuple>

#include "cdp/locator.h"
#include "chatgpt_automation/generation/image_probe.h"
#include "generated_image_download/image_trigger_candidate.h"

namespace morvane {

/// Sorts candidates, smaller first: with a control, new, in the latest reply, larger
/// natural area, larger rendered area, earlier scope, later in document order.
using ImageCandidatePriority = std::tuple<int, int, int, double, double, int, int>;

struct ImageCandidateRecord {
    ImageCandidatePriority priority;
    std::string scope_name;
    std::string image_selector;
    int index = 0;
    ImageProbe probe;  ///< with the box refreshed by the preparation
    cdp::Locator scope;
    cdp::Locator image;
    cdp::Locator container;  ///< the image's parent element
    std::optional<cdp::Locator> action_locator;
    std::optional<ClassifiedImageTriggerCandidate> action_candidate;
    ImageSignature signature;
    std::string spatial_identity;

    /// The attached control is a share or download control with an identity.
    bool has_explicit_action() const {
        return action_candidate && !action_candidate->identity.empty() &&
               (action_candidate->action_type == "share" || action_candidate->action_type == "download");
    }
    cdp::Box box() const {
        return {probe.bounding_left, probe.bounding_top, probe.bounding_width, probe.bounding_height};
    }
};

/// The priority of an image; `has_action` sets the first member.
ImageCandidatePriority image_candidate_priority(bool has_action, bool is_new, std::string_view scope_name,
                                                const ImageProbe& probe, int scope_position, int index);

}  // namespace morvane
