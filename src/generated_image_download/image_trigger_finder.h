#pragma once
// The nearest-control finder: reads the controls around an image and scores them
// against the image's lower-right corner by words and geometry. Ordinary driver
// failures never escape; a bounded locator's escape signals always do.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cdp/locator.h"
#include "generated_image_download/image_trigger_candidate.h"
#include "generated_image_download/trigger_locator.h"

namespace morvane {

/// Receives one diagnostic text.
using TriggerEmitter = std::function<void(const std::string&)>;

/// What the page tells about one control (one read per control, or per scope).
struct ImageTriggerFacts {
    bool visible = false;
    bool enabled = false;
    bool has_disabled_attribute = false;
    std::string aria_disabled;  ///< normalised
    std::optional<cdp::Box> box;
    std::string tag;
    std::string role;
    std::string aria_label;
    std::string title;
    std::string data_testid;
    std::string text;  ///< inner text, trimmed
    int svg_count = 0;
    std::string pointer_events = "auto";
    double opacity = 1.0;
    std::string container_identity;
    int sibling_index = -1;

    /// From the page script's mapping (missing keys keep the defaults above).
    static ImageTriggerFacts from_json(const nlohmann::json& value);
};

/// The judgement of one control; absent from score_image_trigger when it is no candidate.
struct ImageTriggerScore {
    double distance = 0;
    double score = 0;
    std::string excluded_reason;
    std::string identity;
};

/// Judges a control read from the page: not a candidate (hidden, disabled, no box,
/// pointer-transparent, invisible) or its distance, score, excluded reason and identity.
std::optional<ImageTriggerScore> score_image_trigger(const ImageTriggerFacts& facts, std::string_view scope,
                                                     const cdp::Box& image_box);

/// Reads one control and scores it; absent when it is no candidate or cannot be read.
std::optional<ImageTriggerCandidate> inspect_image_trigger(const TriggerLocator& locator,
                                                           const std::string& selector,
                                                           const std::string& scope,
                                                           const cdp::Box& image_box, int index = 0);

/// Facts of a control already held, to favour it when the page is searched again.
struct ImageTriggerIdentityHint {
    std::string aria_label;
    std::string title;
    std::string data_testid;
    std::optional<cdp::Box> bbox;
    std::optional<int> index;
};

struct ImageTriggerSearchOptions {
    TriggerEmitter emitter;
    /// Controls to try first (scope `stable`, +2000).
    std::vector<cdp::Locator> preferred_locators;
    std::optional<ImageTriggerIdentityHint> identity_hint;
    /// Scroll to and hover the image first, so that its overlay controls appear.
    bool hover = true;
};

struct ImageTriggerSearch {
    std::optional<ImageTriggerCandidate> selected;
    /// Safe forms of every inspected candidate, excluded ones included.
    std::vector<nlohmann::ordered_json> inspected;
};

/// Walks from the image through up to 8 ancestors and their siblings to the whole page
/// and picks the best-scoring acceptable control (ties: the first inspected).
ImageTriggerSearch find_image_action_trigger(const ImageTriggerAnchor& anchor, const TriggerLocator& page,
                                             const ImageTriggerSearchOptions& options = {});

}  // namespace morvane
