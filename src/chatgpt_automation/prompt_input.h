#pragma once
// A composer element that could take the prompt, and how candidates are ranked.

#include <optional>
#include <string>

#include "cdp/locator.h"

namespace morvane {

/// One match of a composer selector, as examined.
struct PromptInputCandidate {
    std::string selector;  ///< the candidate selector that matched it
    cdp::Locator locator;  ///< that match
    std::string tag{};     ///< lower-case tag name
    bool contenteditable = false;
    std::string role{};  ///< empty when absent
    bool visible = false;
    bool enabled = false;
    std::optional<cdp::Box> bounding_box{};
    double score = 0;
};

/// The window's inner size as the page reports it; 0 when unknown.
struct ViewportSize {
    double width = 0;
    double height = 0;
};

/// Whether any part of `box` lies inside the window (a dimension of 0 does not limit).
bool box_in_view(const cdp::Box& box, const ViewportSize& window);

/// Rank of a usable element matched by the selector at `selector_index` of the composer
/// table: earlier selectors, the prompt test identifier, being in view and lying lower on
/// the page score higher.
double prompt_input_score(std::size_t selector_index, const std::string& selector, const cdp::Box& box,
                          const ViewportSize& window);

/// Whether `challenger` beats `holder`: a higher score, or the same score lower on the page.
bool outranks(const PromptInputCandidate& challenger, const PromptInputCandidate& holder);

}  // namespace morvane
