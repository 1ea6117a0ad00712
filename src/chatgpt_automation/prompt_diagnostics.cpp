/*
 * Stores the results of probing the composer, the attachment and the send button, and turns them
 * into named report fields. Each record method copies one probe result into the optional members,
 * and a repeated call overwrites the earlier values. The report leaves out optional values that
 * were never recorded, whereas plain counters and flags are written with whatever they hold,
 * defaults included.
 */
#include "chatgpt_automation/prompt_diagnostics.h"

#include "chatgpt_automation/prompt_input.h"

namespace morvane {

namespace {

// Tests for presence, not truth, so a recorded false or 0 is still written. This keeps "checked
// and negative" distinct from "not checked".
template <typename T>
void set_present(ReportFields& fields, std::string_view name, const std::optional<T>& value) {
    if (value) fields.set(name, *value);
}

}  // namespace

// Copies the candidate's values, so the report describes the element as it was when probed, not as
// it is later.
void PromptDiagnostics::record_input(const PromptInputCandidate& candidate) {
    selected_input_selector = candidate.selector;
    input_element_tag = candidate.tag;
    input_contenteditable = candidate.contenteditable;
    input_role = candidate.role;
    input_visible = candidate.visible;
    input_enabled = candidate.enabled;
    // Narrower than its name suggests: a box of 0 by 24 gives false, just like a missing box.
    input_bounding_box_exists =
        candidate.bounding_box && candidate.bounding_box->width > 0 && candidate.bounding_box->height > 0;
}

void PromptDiagnostics::record_attachment(const AttachmentState& state) {
    // This and the signal count are computed by the state object; the other values are copied as
    // they were read.
    attachment_still_present = state.retained();
    attachment_preview_exists = state.preview_exists;
    attachment_remove_button_exists = state.remove_button_exists;
    attachment_chip_exists = state.chip_exists;
    attachment_thumbnail_exists = state.thumbnail_exists;
    // Kept apart from send_button_enabled, which record_send_button sets, so the two readings do
    // not overwrite each other.
    attachment_send_button_enabled = state.send_button_enabled;
    attachment_upload_complete = state.upload_complete;
    attachment_no_upload_error = state.no_upload_error;
    attachment_signal_count = state.signal_count();
    attachment_state_stable = state.stable;
}

void PromptDiagnostics::record_send_button(const SendButtonState& state) {
    send_button_found = state.found;
    // Takes the state's readiness, while the line above records mere presence, so a button that
    // was found but not ready stays recognizable.
    send_button_enabled = state.ready;
}

ReportFields PromptDiagnostics::report_fields() const {
    ReportFields fields;
    set_present(fields, "selected_input_selector", selected_input_selector);
    set_present(fields, "input_element_tag", input_element_tag);
    set_present(fields, "input_contenteditable", input_contenteditable);
    set_present(fields, "input_role", input_role);
    set_present(fields, "input_visible", input_visible);
    set_present(fields, "input_enabled", input_enabled);
    set_present(fields, "input_bounding_box_exists", input_bounding_box_exists);
    // These members are not optional, so a 0 or false here can also mean that the step never ran.
    // The attempt count and the two attempted flags help to tell the cases apart.
    fields.set("input_attempt_count", input_attempt_count)
        .set("fill_attempted", fill_attempted)
        .set("insert_text_attempted", insert_text_attempted)
        .set("prompt_expected_length", prompt_expected_length)
        .set("prompt_dom_input_value_length", prompt_dom_input_value_length)
        .set("prompt_dom_inner_text_length", prompt_dom_inner_text_length)
        .set("prompt_dom_text_content_length", prompt_dom_text_content_length)
        .set("normalized_expected_length", normalized_expected_length)
        .set("normalized_actual_length", normalized_actual_length)
        .set("first_key_phrase_found", first_key_phrase_found)
        .set("last_key_phrase_found", last_key_phrase_found);
    // If record_attachment was not called, this whole group is absent from the report instead of
    // reading as a lost attachment.
    set_present(fields, "attachment_still_present", attachment_still_present);
    set_present(fields, "attachment_preview_exists", attachment_preview_exists);
    set_present(fields, "attachment_remove_button_exists", attachment_remove_button_exists);
    set_present(fields, "attachment_chip_exists", attachment_chip_exists);
    set_present(fields, "attachment_thumbnail_exists", attachment_thumbnail_exists);
    set_present(fields, "attachment_send_button_enabled", attachment_send_button_enabled);
    set_present(fields, "attachment_upload_complete", attachment_upload_complete);
    set_present(fields, "attachment_no_upload_error", attachment_no_upload_error);
    set_present(fields, "attachment_signal_count", attachment_signal_count);
    set_present(fields, "attachment_state_stable", attachment_state_stable);
    set_present(fields, "send_button_found", send_button_found);
    set_present(fields, "send_button_enabled", send_button_enabled);
    return fields;
}

}  // namespace morvane
