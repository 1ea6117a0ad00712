#pragma once
// The candidate analysis of one poll cycle: every image of the cycle's scopes, read in
// one page pass, judged, and asked for its own action control.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chatgpt_automation/automation_types.h"
#include "chatgpt_automation/generation/busy_scans.h"
#include "chatgpt_automation/generation/image_candidate.h"
#include "models/models.h"

namespace morvane {

class ChatGptAutomation;

/// Reads the record's image again, so that a record kept across a hover, a scan or whole
/// cycles describes the image as it is now (a progressive image may have been replaced by
/// its final frame meanwhile). An image that cannot be read keeps the earlier facts.
void refresh_candidate_probe(ImageCandidateRecord& record);

/// Smallest natural width and height of an image that can be the generated result.
inline constexpr int GENERATED_IMAGE_MIN_SIZE = 256;

struct CandidateAnalysisResult {
    std::vector<ImageCandidateRecord> candidates;
    std::vector<std::string> selectors_found;  ///< image selectors with a match, in order of first match
    int distinct_image_count = 0;
    std::optional<ImageProbe> last_probe;
    bool valid_image_seen = false;
    bool action_pending = false;
    bool bounded_action_pending = false;
    bool waiting_for_action_stability = false;
    bool timed_out = false;
    std::vector<std::string> rejection_reasons;
};

/// One walk over the scopes: last image of a scope first, stopping once a control is
/// registered or an image is known to wait for its control, all within the analysis
/// budget. May advance the workflow step, register a control, or throw
/// GENERATED_IMAGE_ACTION_NOT_FOUND; a stop becomes StopRequested.
class CandidateAnalysis {
  public:
    struct Input {
        const GenerationScopeList& scopes;
        const MessageSnapshot& before;
        int cycle = 0;
        const std::optional<ImageSignature>& previous_image_signature;
        int image_stable_count = 0;
        const EventCallback& event_callback;
    };

    CandidateAnalysis(ChatGptAutomation& automation, Input input);

    CandidateAnalysisResult run();

  private:
    using Clock = std::chrono::steady_clock;
    struct ImageSlot;
    enum class Walk { NEXT_IMAGE, LEAVE_SELECTOR };

    Walk _analyse_image(const ImageSlot& slot);
    Walk _search_action(const ImageSlot& slot, ImageCandidateRecord record, const std::string& identity);
    int _register_action(const ImageSlot& slot, ImageCandidateRecord& record, const std::string& identity);
    bool _is_new(const ImageProbe& probe, const std::string& normalized_src, int index) const;
    void _reject(int index, const std::string& text, const std::string& reason, const ImageProbe& probe);
    void _emit(const std::string& line) const;
    void _finish();
    bool _deadline_passed() const { return Clock::now() >= _deadline; }
    std::string _prefix(int index) const;

    ChatGptAutomation& _automation;
    Input _input;
    int _budget_ms = 0;
    int _image_budget_ms = 0;
    Clock::time_point _deadline;
    CandidateAnalysisResult _result;
    std::set<std::string> _distinct_images;
    std::map<std::string, std::string> _analysed_images;  ///< page identity -> first label
    std::map<std::string, int> _registered_actions;       ///< action identity -> image index
    std::optional<ImageCandidateRecord> _registered;
    bool _short_circuited = false;
};

}  // namespace morvane
