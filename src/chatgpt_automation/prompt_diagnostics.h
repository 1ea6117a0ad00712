#pragma once
// What prompt entry measured, for its failure reports and for the steps after it.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chatgpt_automation/attachment_state.h"
#include "error_detector/error_report_fields.h"

namespace morvane {

struct PromptInputCandidate;

/// Summaries of the prompt stage's failures, as the window shows them.
inline constexpr std::string_view PROMPT_SUMMARY_ATTACHMENT_LOST = "전송 전에 첨부 사진이 사라졌습니다.";
inline constexpr std::string_view PROMPT_SUMMARY_SEND_NOT_ENABLED = "전송 버튼이 활성화되지 않았습니다.";

/// Filled during prompt entry; every field but `method` goes into the diagnostic report
/// under its own name. Lengths count Unicode code points.
struct PromptDiagnostics {
    std::optional<std::string> selected_input_selector;
    std::optional<std::string> input_element_tag;
    std::optional<bool> input_contenteditable;
    std::optional<std::string> input_role;
    std::optional<bool> input_visible;
    std::optional<bool> input_enabled;
    std::optional<bool> input_bounding_box_exists;
    int input_attempt_count = 0;
    bool fill_attempted = false;
    bool insert_text_attempted = false;
    int prompt_expected_length = 0;
    int prompt_dom_input_value_length = 0;
    int prompt_dom_inner_text_length = 0;
    int prompt_dom_text_content_length = 0;
    int normalized_expected_length = 0;
    int normalized_actual_length = 0;
    bool first_key_phrase_found = false;
    bool last_key_phrase_found = false;
    std::optional<bool> attachment_still_present;
    std::optional<bool> attachment_preview_exists;
    std::optional<bool> attachment_remove_button_exists;
    std::optional<bool> attachment_chip_exists;
    std::optional<bool> attachment_thumbnail_exists;
    std::optional<bool> attachment_send_button_enabled;
    std::optional<bool> attachment_upload_complete;
    std::optional<bool> attachment_no_upload_error;
    std::optional<int> attachment_signal_count;
    std::optional<bool> attachment_state_stable;
    std::optional<bool> send_button_found;
    std::optional<bool> send_button_enabled;
    /// "fill", "insert_text" or "keyboard" once an attempt ran; logged, never reported.
    std::string method;

    /// Takes the chosen composer element's description.
    void record_input(const PromptInputCandidate& candidate);
    /// Takes an attachment read: retained, the seven signals, their count, stability.
    void record_attachment(const AttachmentState& state);
    /// Takes whether a send button was found and whether it was ready.
    void record_send_button(const SendButtonState& state);

    /// Every field except `method`, under its own name; absent fields stay unset (null).
    ReportFields report_fields() const;
};

/// What attachment and prompt entry leave on the automation object for the steps after them.
struct AttachmentPromptState {
    /// File name (with extension, no folder) of the confirmed attachment; empty before.
    std::string attached_filename;
    /// Diagnostics of the last confirmed prompt entry.
    std::optional<PromptDiagnostics> last_prompt_diagnostics;
    std::optional<std::int64_t> last_prompt_job_id;
    std::string last_prompt_source_name;
    /// The last attachment state that two equal reads confirmed, and when: a confirmation
    /// moments later needs one more equal read, not another pair.
    std::optional<std::array<bool, 7>> last_stable_attachment;
    std::optional<std::chrono::steady_clock::time_point> last_stable_attachment_at;
};

}  // namespace morvane
