#pragma once
// The poll loop of one monitor call and the state it keeps from cycle to cycle.
// What must outlive the call (held control, first sighting, action comparison) lives
// on the automation object; the rest lives here and ends with the call.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "chatgpt_automation/automation_types.h"
#include "chatgpt_automation/generation/busy_scans.h"
#include "chatgpt_automation/generation/candidate_analysis.h"
#include "chatgpt_automation/generation/generation_records.h"
#include "chatgpt_automation/generation/image_candidate.h"
#include "chatgpt_automation/generation/page_change_watch.h"
#include "chatgpt_automation/generation/text_reply.h"
#include "models/models.h"

namespace morvane {

class ChatGptAutomation;

class GenerationPollLoop {
  public:
    using Clock = std::chrono::steady_clock;

    GenerationPollLoop(ChatGptAutomation& automation, const MessageSnapshot& before,
                       std::optional<Clock::time_point> started_monotonic,
                       const EventCallback& event_callback, int recheck_count);

    /// Polls until completion; throws on time-out (IMAGE_DETECTION_TIMEOUT), a missing
    /// action, a page error or a stop.
    ImageDetection run();

  private:
    enum class CycleEnd { WAIT, SCAN, COMPLETED };

    struct Histories {
        std::vector<std::string> fingerprint;
        std::vector<std::pair<int, int>> natural_size;
        std::vector<std::pair<double, double>> rendered_size;
        std::vector<cdp::Box> bounding;
        std::vector<bool> complete;
        std::vector<bool> action_button;
        std::vector<bool> generation_indicator;
    };

    struct ScopeFacts {
        GenerationScopeList scopes;
        bool latest_response_found = false;
        std::string latest_response_selector;
        bool response_container_found = false;
    };

    // One cycle's paths (generation_monitor.cpp).
    CycleEnd _pending_path();
    CycleEnd _preserved_path();
    ScopeFacts _build_scopes();
    CycleEnd _page_scan();
    /// The completion rules over the cycle's candidates; true when approved.
    bool _judge(CandidateAnalysisResult& analysis, const BusySignals& busy, bool input_ready,
                int completed_candidates, std::vector<std::string>& reasons);
    void _log_progress(const CandidateAnalysisResult& analysis, const BusySignals& busy);
    /// In a cycle that saw nothing of an image: follows the latest reply's text and ends
    /// the photograph once a finished reply kept the same text for the settle time.
    void _follow_text_reply();
    [[noreturn]] void _text_reply_without_image();
    /// Marks the cycle as awaiting a separate equal look: at once when the page is not
    /// busy, and once the grace has passed when it has not.
    void _await_confirming_look(bool busy, bool grace_met);
    /// Waits for the next cycle: until the page gives a reason to look again, at most a poll interval.
    void _wait_for_next_cycle(int poll_ms);

    // Time-out and results (generation_report.cpp).
    [[noreturn]] void _time_out();
    nlohmann::ordered_json _history_json() const;
    /// What both the completion and the time-out record: the first sighting, `timing`, the
    /// histories and the two stability counts.
    nlohmann::ordered_json _observation_diagnostics(const nlohmann::ordered_json& timing) const;
    void _write_completion_diagnostics();
    void _mark_first_sighting();
    ImageDetection _build_detection(const ImageCandidateRecord& record, int action_stable_count) const;

    void _emit(const std::string& line) const;
    void _send(const std::string& event_type, const std::string& message) const;

    ChatGptAutomation& _automation;
    const MessageSnapshot& _before;
    const EventCallback& _event_callback;
    const int _recheck_count;
    Clock::time_point _start;
    Clock::time_point _deadline;
    int _cycle = 0;

    int _image_stable_count = 0;
    std::optional<ImageSignature> _previous_image_signature;
    double _first_seen_at = 0.0;
    bool _placeholder_detected = false;
    bool _source_changed = false;
    bool _ever_held_action = false;
    Histories _histories;
    int _assistant_count = 0;
    int _page_image_count = 0;
    int _assistant_image_count = 0;
    int _distinct_image_count = 0;
    ImageProbe _last_probe;
    std::string _region_identity;
    std::vector<std::string> _selectors_found;
    bool _action_found_last_cycle = false;
    bool _indicator_last_seen = false;
    bool _input_ready_last = false;
    ScopeFacts _scope_facts;
    std::string _completion_reason;
    std::optional<ImageDetection> _detection;
    std::optional<std::string> _last_progress;
    Clock::time_point _last_progress_at;
    PageChangeWatch _page_changes;
    /// Set by a cycle whose outcome awaits another, equal look (see WakePlan).
    bool _confirming_look = false;
    std::optional<Clock::time_point> _look_due;
    std::optional<Clock::time_point> _last_pending_poll;
    TextReplySettle _text_reply;
    bool _text_reply_followed = false;  ///< this cycle looked at the reply's text
};

}  // namespace morvane
