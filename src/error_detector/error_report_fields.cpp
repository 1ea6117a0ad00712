/*
 * Holds the fixed list of diagnostic report keys with the kind of value each may carry, and the
 * store that turns away whatever does not match it. ReportFields::set looks the name up in the
 * table, refuses keys reserved for the report writer, checks the value with value_fits and only
 * then stores it. Every refusal is an exception thrown before the store changes, so a failed call
 * leaves earlier values as they were. merge copies entries from another store without checking
 * them again, and find reads single entries back.
 */
#include "error_detector/error_report_fields.h"

#include <algorithm>
#include <stdexcept>

namespace morvane {

// The kind beside a key is what set enforces, so changing it changes which calls throw. Names are
// matched exactly, including the mixed case of "naturalWidth". Some kinds are easy to mistake:
// "active_error_bounding_box" is a Flag and takes true or false, while "detected_image_bbox" is a
// Box and takes an object; "placeholder_first_seen_at" is a Real number, not a time text. Keep the
// number of rows equal to ERROR_REPORT_FIELD_COUNT: too many do not compile, but too few silently
// leave entries with an empty name at the end. A key that the writer fills must also be listed in
// WRITER_OWNED_FIELDS below.
const std::array<ReportField, ERROR_REPORT_FIELD_COUNT> ERROR_REPORT_FIELDS = {{
    ReportField{"timestamp", FieldKind::Text},
    ReportField{"job_id", FieldKind::Integer},
    ReportField{"source_name", FieldKind::Text},
    ReportField{"stage", FieldKind::Text},
    ReportField{"current_stage", FieldKind::Text},
    ReportField{"error_code", FieldKind::Text},
    ReportField{"error_category", FieldKind::Text},
    ReportField{"error_message", FieldKind::Text},
    ReportField{"selector_name", FieldKind::Text},
    ReportField{"selector_candidates", FieldKind::TextList},
    ReportField{"selected_selector", FieldKind::Text},
    ReportField{"current_url", FieldKind::Text},
    ReportField{"user_message_count_before", FieldKind::Integer},
    ReportField{"user_message_count_after", FieldKind::Integer},
    ReportField{"assistant_message_count_before", FieldKind::Integer},
    ReportField{"assistant_message_count_after", FieldKind::Integer},
    ReportField{"image_count_before", FieldKind::Integer},
    ReportField{"image_count_after", FieldKind::Integer},
    ReportField{"direct_navigation_attempted", FieldKind::Flag},
    ReportField{"direct_navigation_succeeded", FieldKind::Flag},
    ReportField{"button_click_attempted", FieldKind::Flag},
    ReportField{"locator_count", FieldKind::Integer},
    ReportField{"locator_visible", FieldKind::Flag},
    ReportField{"locator_enabled", FieldKind::Flag},
    ReportField{"locator_bounding_box_exists", FieldKind::Flag},
    ReportField{"failure_reason_code", FieldKind::Text},
    ReportField{"selected_input_selector", FieldKind::Text},
    ReportField{"input_element_tag", FieldKind::Text},
    ReportField{"input_contenteditable", FieldKind::Flag},
    ReportField{"input_role", FieldKind::Text},
    ReportField{"input_visible", FieldKind::Flag},
    ReportField{"input_enabled", FieldKind::Flag},
    ReportField{"input_bounding_box_exists", FieldKind::Flag},
    ReportField{"input_attempt_count", FieldKind::Integer},
    ReportField{"fill_attempted", FieldKind::Flag},
    ReportField{"insert_text_attempted", FieldKind::Flag},
    ReportField{"prompt_expected_length", FieldKind::Integer},
    ReportField{"prompt_dom_input_value_length", FieldKind::Integer},
    ReportField{"prompt_dom_inner_text_length", FieldKind::Integer},
    ReportField{"prompt_dom_text_content_length", FieldKind::Integer},
    ReportField{"normalized_expected_length", FieldKind::Integer},
    ReportField{"normalized_actual_length", FieldKind::Integer},
    ReportField{"first_key_phrase_found", FieldKind::Flag},
    ReportField{"last_key_phrase_found", FieldKind::Flag},
    ReportField{"attachment_still_present", FieldKind::Flag},
    ReportField{"attachment_preview_exists", FieldKind::Flag},
    ReportField{"attachment_remove_button_exists", FieldKind::Flag},
    ReportField{"attachment_chip_exists", FieldKind::Flag},
    ReportField{"attachment_thumbnail_exists", FieldKind::Flag},
    ReportField{"attachment_send_button_enabled", FieldKind::Flag},
    ReportField{"attachment_upload_complete", FieldKind::Flag},
    ReportField{"attachment_no_upload_error", FieldKind::Flag},
    ReportField{"attachment_signal_count", FieldKind::Integer},
    ReportField{"attachment_state_stable", FieldKind::Flag},
    ReportField{"active_error_selector", FieldKind::Text},
    ReportField{"active_error_visible", FieldKind::Flag},
    ReportField{"active_error_bounding_box", FieldKind::Flag},
    ReportField{"active_error_scope", FieldKind::Text},
    ReportField{"active_error_text_length", FieldKind::Integer},
    ReportField{"active_error_detected_after_send", FieldKind::Flag},
    ReportField{"new_assistant_exists", FieldKind::Flag},
    ReportField{"generated_image_exists", FieldKind::Flag},
    ReportField{"generated_image_complete", FieldKind::Flag},
    ReportField{"generated_image_width", FieldKind::Integer},
    ReportField{"generated_image_height", FieldKind::Integer},
    ReportField{"generation_indicator_visible", FieldKind::Flag},
    ReportField{"download_button_found", FieldKind::Flag},
    ReportField{"download_button_selector", FieldKind::Text},
    ReportField{"download_event_started", FieldKind::Flag},
    ReportField{"download_event_received", FieldKind::Flag},
    ReportField{"suggested_filename", FieldKind::Text},
    ReportField{"save_target", FieldKind::Text},
    ReportField{"saved_file_exists", FieldKind::Flag},
    ReportField{"saved_file_size", FieldKind::Integer},
    ReportField{"saved_image_verified", FieldKind::Flag},
    ReportField{"assistant_image_count", FieldKind::Integer},
    ReportField{"latest_response_image_count", FieldKind::Integer},
    ReportField{"image_selectors_found", FieldKind::TextList},
    ReportField{"image_complete", FieldKind::Flag},
    ReportField{"naturalWidth", FieldKind::Integer},
    ReportField{"naturalHeight", FieldKind::Integer},
    ReportField{"bounding_width", FieldKind::Real},
    ReportField{"bounding_height", FieldKind::Real},
    ReportField{"elapsed_total_seconds", FieldKind::Real},
    ReportField{"stage_elapsed_seconds", FieldKind::Real},
    ReportField{"max_generation_wait_seconds", FieldKind::Real},
    ReportField{"assistant_count_before", FieldKind::Integer},
    ReportField{"assistant_count_after", FieldKind::Integer},
    ReportField{"total_image_count_before", FieldKind::Integer},
    ReportField{"total_image_count_after", FieldKind::Integer},
    ReportField{"new_image_candidate_count", FieldKind::Integer},
    ReportField{"latest_response_found", FieldKind::Flag},
    ReportField{"latest_response_selector", FieldKind::Text},
    ReportField{"response_container_found", FieldKind::Flag},
    ReportField{"best_image_selector", FieldKind::Text},
    ReportField{"best_image_src_length", FieldKind::Integer},
    ReportField{"best_image_complete", FieldKind::Flag},
    ReportField{"best_image_natural_width", FieldKind::Integer},
    ReportField{"best_image_natural_height", FieldKind::Integer},
    ReportField{"best_image_bounding_width", FieldKind::Real},
    ReportField{"best_image_bounding_height", FieldKind::Real},
    ReportField{"best_image_stable_count", FieldKind::Integer},
    ReportField{"best_image_download_button_found", FieldKind::Flag},
    ReportField{"stop_button_visible", FieldKind::Flag},
    ReportField{"input_ready", FieldKind::Flag},
    ReportField{"active_error_found", FieldKind::Flag},
    ReportField{"send_button_found", FieldKind::Flag},
    ReportField{"send_button_enabled", FieldKind::Flag},
    ReportField{"image_anchor_available", FieldKind::Flag},
    ReportField{"connected_download_locator_available", FieldKind::Flag},
    ReportField{"latest_assistant_scope_found", FieldKind::Flag},
    ReportField{"image_container_found", FieldKind::Flag},
    ReportField{"hover_attempted", FieldKind::Flag},
    ReportField{"candidate_count_before_hover", FieldKind::Integer},
    ReportField{"candidate_count_after_hover", FieldKind::Integer},
    ReportField{"distance_candidate_count", FieldKind::Integer},
    ReportField{"image_action_button_found", FieldKind::Flag},
    ReportField{"trigger_found", FieldKind::Flag},
    ReportField{"image_action_trigger_clicked", FieldKind::Flag},
    ReportField{"image_action_trigger_type", FieldKind::Text},
    ReportField{"share_modal_found", FieldKind::Flag},
    ReportField{"modal_found", FieldKind::Flag},
    ReportField{"share_modal_selector", FieldKind::Text},
    ReportField{"share_modal_text_signals", FieldKind::TextList},
    ReportField{"final_download_button_found", FieldKind::Flag},
    ReportField{"final_button_found", FieldKind::Flag},
    ReportField{"final_download_button_selector", FieldKind::Text},
    ReportField{"final_download_button_label", FieldKind::Text},
    ReportField{"final_download_button_enabled", FieldKind::Flag},
    ReportField{"final_expect_download_registered", FieldKind::Flag},
    ReportField{"final_download_button_clicked", FieldKind::Flag},
    ReportField{"final_download_event_received", FieldKind::Flag},
    ReportField{"runtime_download_file_found", FieldKind::Flag},
    ReportField{"download_strategy_selected", FieldKind::Text},
    ReportField{"detected_image_bbox", FieldKind::Box},
    ReportField{"candidate_button_count", FieldKind::Integer},
    ReportField{"candidate_buttons", FieldKind::ObjectList},
    ReportField{"selected_trigger_candidate", FieldKind::Object},
    ReportField{"modal_opened", FieldKind::Flag},
    ReportField{"download_event_failure", FieldKind::Text},
    ReportField{"save_as_attempted", FieldKind::Flag},
    ReportField{"save_as_size", FieldKind::Integer},
    ReportField{"watched_directory_types", FieldKind::TextList},
    ReportField{"native_candidate_count", FieldKind::Integer},
    ReportField{"selected_native_source", FieldKind::Text},
    ReportField{"source_file_size", FieldKind::Integer},
    ReportField{"output_temp_exists", FieldKind::Flag},
    ReportField{"output_temp_size", FieldKind::Integer},
    ReportField{"output_final_exists", FieldKind::Flag},
    ReportField{"output_final_size", FieldKind::Integer},
    ReportField{"strategy_attempts", FieldKind::TextList},
    ReportField{"download_elapsed_seconds", FieldKind::Real},
    ReportField{"placeholder_detected", FieldKind::Flag},
    ReportField{"placeholder_first_seen_at", FieldKind::Real},
    ReportField{"image_candidate_count", FieldKind::Integer},
    ReportField{"selected_candidate_identity", FieldKind::Text},
    ReportField{"fingerprint_history", FieldKind::TextList},
    ReportField{"natural_size_history", FieldKind::IntegerPairList},
    ReportField{"rendered_size_history", FieldKind::RealPairList},
    ReportField{"bounding_history", FieldKind::BoxList},
    ReportField{"complete_history", FieldKind::FlagList},
    ReportField{"action_button_history", FieldKind::FlagList},
    ReportField{"generation_indicator_history", FieldKind::FlagList},
    ReportField{"stable_count", FieldKind::Integer},
    ReportField{"required_stable_checks", FieldKind::Integer},
    ReportField{"completion_reason", FieldKind::Text},
    ReportField{"source_changed_during_generation", FieldKind::Flag},
    ReportField{"modal_attempted_before_completed", FieldKind::Flag},
    ReportField{"generation_recheck_attempted", FieldKind::Flag},
    ReportField{"generation_recheck_result", FieldKind::Text},
    ReportField{"reply_text", FieldKind::Text},
    ReportField{"reply_text_truncated", FieldKind::Flag},
    ReportField{"text_reply_settle_seconds", FieldKind::Real},
    ReportField{"trigger_locator_reused", FieldKind::Flag},
    ReportField{"trigger_aria_label", FieldKind::Text},
    ReportField{"trigger_bbox", FieldKind::Box},
    ReportField{"trigger_click_method", FieldKind::Text},
    ReportField{"trigger_click_success", FieldKind::Flag},
    ReportField{"modal_candidate_count", FieldKind::Integer},
    ReportField{"dialog_count_before", FieldKind::Integer},
    ReportField{"dialog_count_after", FieldKind::Integer},
    ReportField{"aria_modal_count_before", FieldKind::Integer},
    ReportField{"aria_modal_count_after", FieldKind::Integer},
    ReportField{"trigger_dom_state_after_click", FieldKind::Object},
    ReportField{"elapsed_seconds", FieldKind::Real},
}};

namespace {

using Json = nlohmann::ordered_json;

// Keys the writer fills itself: the time, the page address, the context given
// as named request members, and the copies of other keys.
constexpr std::array<std::string_view, 15> WRITER_OWNED_FIELDS = {
    "timestamp",       "job_id",
    "source_name",     "stage",
    "current_stage",   "error_code",
    "error_category",  "error_message",
    "selector_name",   "selector_candidates",
    "current_url",     "trigger_found",
    "modal_found",     "final_button_found",
    "elapsed_seconds",
};

// Accepts an object with exactly four members, where each name in BOX_KEYS is present and holds a
// number. Whole and fractional numbers may be mixed.
bool is_box(const Json& value) {
    // The key check below looks only for expected names and would not notice an extra one, so the
    // size test is what refuses a box with a fifth member.
    if (!value.is_object() || value.size() != 4) return false;
    return std::all_of(BOX_KEYS.begin(), BOX_KEYS.end(), [&](std::string_view key) {
        const auto it = value.find(std::string(key));
        // A missing key gives end(), which must not be dereferenced, so this comparison has to
        // come first.
        return it != value.end() && it->is_number();
    });
}

// An empty array passes for any predicate, so a list with no entries is a valid value. Null gets
// no exemption inside a list: [true, null] is refused as a FlagList although a plain null is
// accepted by value_fits.
template <typename Predicate>
bool is_array_of(const Json& value, Predicate predicate) {
    // The array test is needed because a JSON scalar can be iterated too, as a range holding just
    // itself. Without it the plain string "a" would pass as a list of texts.
    return value.is_array() && std::all_of(value.begin(), value.end(), predicate);
}

// Needs exactly two items. [800, 600] passes in both modes; [800.5, 600] passes only when
// `integers` is false, since is_number also takes whole numbers.
bool is_pair_of(const Json& value, bool integers) {
    if (!value.is_array() || value.size() != 2) return false;
    return std::all_of(value.begin(), value.end(), [&](const Json& item) {
        return integers ? item.is_number_integer() : item.is_number();
    });
}

}  // namespace

// Scans the table from the start and compares names exactly. The pointer refers to an entry of the
// constant table, so callers may keep it and must not free it; an unknown name gives nullptr.
const ReportField* find_report_field(std::string_view name) {
    const auto it = std::find_if(ERROR_REPORT_FIELDS.begin(), ERROR_REPORT_FIELDS.end(),
                                 [&](const ReportField& field) { return field.name == name; });
    // An array iterator need not be a plain pointer; `&*it` turns it into one.
    return it == ERROR_REPORT_FIELDS.end() ? nullptr : &*it;
}

// Checks the JSON type and, for boxes, lists and pairs, the shape. Ranges are not checked: a
// negative count still fits Integer.
bool value_fits(FieldKind kind, const nlohmann::ordered_json& value) {
    // Null fits every kind, so a caller can set a field to null on purpose. This test must stand
    // before the switch, whose cases all refuse null.
    if (value.is_null()) return true;
    switch (kind) {
        case FieldKind::Text:
            return value.is_string();
        case FieldKind::Integer:
            // Goes by how the number is stored, not by its value: 3 fits, 3.0 does not. Signed and
            // unsigned integers both count.
            return value.is_number_integer();
        case FieldKind::Flag:
            // Booleans and numbers do not stand in for each other: 1 is no Flag, and true is no
            // Integer.
            return value.is_boolean();
        case FieldKind::Real:
            // Integers fit as well, so a duration may be given as 12 or as 12.5.
            return value.is_number();
        case FieldKind::Box:
            return is_box(value);
        case FieldKind::Object:
            // Only the outer type is checked; the members may have any names and values.
            return value.is_object();
        case FieldKind::TextList:
            return is_array_of(value, [](const Json& v) { return v.is_string(); });
        case FieldKind::FlagList:
            return is_array_of(value, [](const Json& v) { return v.is_boolean(); });
        case FieldKind::BoxList:
            // Each entry must pass the same test as a single Box, so one incomplete box refuses
            // the whole list.
            return is_array_of(value, is_box);
        case FieldKind::ObjectList:
            // As with Object, what the entries contain is not examined.
            return is_array_of(value, [](const Json& v) { return v.is_object(); });
        case FieldKind::IntegerPairList:
            // The value is a list of pairs: [[1024, 1024], [512, 768]] fits, while a single [1024,
            // 1024] does not, because its items are numbers and not arrays.
            return is_array_of(value, [](const Json& v) { return is_pair_of(v, true); });
        case FieldKind::RealPairList:
            return is_array_of(value, [](const Json& v) { return is_pair_of(v, false); });
    }
    // Reached only for a kind without a case above. With no default label, compilers that warn
    // about unhandled enumerators can point out a newly added kind; until it gets a case, only
    // null fits it.
    return false;
}

// Stores one value after three checks and returns the object itself, so calls can be chained. The
// checks name the offending field in the exception but not its value. They throw
// std::invalid_argument, so a misspelt key surfaces at the call that used it.
ReportFields& ReportFields::set(std::string_view name, nlohmann::ordered_json value) {
    // This lookup comes first because the kind check further down dereferences `field`.
    const ReportField* field = find_report_field(name);
    if (field == nullptr)
        throw std::invalid_argument("Unknown diagnostic report field: " + std::string(name));
    // Reserved names are in the table too, so the lookup above accepts them and only this test
    // keeps callers from storing them. For example, "modal_found" throws even with a fitting true,
    // while "share_modal_found" is accepted.
    if (std::find(WRITER_OWNED_FIELDS.begin(), WRITER_OWNED_FIELDS.end(), name) != WRITER_OWNED_FIELDS.end())
        throw std::invalid_argument("Diagnostic report field is filled by the writer: " + std::string(name));
    // For "save_as_size", an Integer, 12 is stored, while the text "12" or the number 12.0 throws.
    if (!value_fits(field->kind, value))
        throw std::invalid_argument("Diagnostic report field has the wrong type: " + std::string(name));
    // Setting a name again replaces its value, so the last call wins. The key is copied into a
    // string because the caller's view may not outlive this call.
    _values.insert_or_assign(std::string(name), std::move(value));
    return *this;
}

// On a shared name the value from `other` wins, and names found only here are kept. With {a: 1, b:
// 2} here and {b: 3} in `other`, the result is {a: 1, b: 3}. A null in `other` counts as a value
// and replaces what was here. `other` itself is left unchanged.
ReportFields& ReportFields::merge(const ReportFields& other) {
    for (const auto& [name, value] : other._values) _values.insert_or_assign(name, value);
    return *this;
}

// Gives nullptr for a name that was not set, and also for one that is not in the table; unlike set
// it does not throw. A field set to null gives a pointer to a null value, so callers can tell the
// two apart. The pointer leads into this object: it must not outlive it, and a later set or merge
// can change the value behind it.
const nlohmann::ordered_json* ReportFields::find(std::string_view name) const {
    // The view is passed without building a string, so `_values` must be a container whose lookup
    // accepts a string_view for string keys.
    const auto it = _values.find(name);
    return it == _values.end() ? nullptr : &it->second;
}

}  // namespace morvane
