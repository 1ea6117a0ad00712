#pragma once
// The control held as the generated image's own action between poll cycles, with what
// is needed to find it again and to re-validate it.

#include <optional>
#include <string>

#include "cdp/locator.h"
#include "generated_image_download/image_trigger_candidate.h"

namespace morvane {

struct PreservedShareAction {
    std::string identity;
    std::optional<cdp::Locator> locator;
    std::optional<cdp::Box> bbox;  ///< refreshed by every successful availability check
    std::string type;              ///< share, download or unknown_image_action
    int image_index = -1;
    std::string selector;           ///< addresses the control
    std::string fallback_selector;  ///< a second way (only the page-wide share scan gives one)
    std::string aria_label;
    std::string data_testid;
    std::string scope;
    bool structurally_linked = false;  ///< the hint for later validations
    std::string invalid_reason;        ///< why the last availability check refused it, or ""
    /// The control itself, re-validated by the availability check.
    std::optional<ClassifiedImageTriggerCandidate> candidate;

    // Public mirrors the monitor keeps up to date with its action comparisons.
    std::optional<std::string> last_action_identity;
    std::optional<cdp::Box> last_action_bbox;
    std::optional<std::string> last_action_selector;
    int action_stable_count = 0;

    /// Whether a control is held.
    bool held() const { return !identity.empty() && locator.has_value(); }
};

/// The action signature compared between poll cycles: identity and the box to one decimal.
std::string action_signature(const std::string& identity, const cdp::Box& box);

}  // namespace morvane
