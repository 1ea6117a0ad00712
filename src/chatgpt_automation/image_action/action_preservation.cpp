// The pending counter of an image without a linked control, and the control held as the
// image's action between poll cycles.

#include <cmath>
#include <cstdio>

#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "error_detector/error_artifacts.h"
#include "generated_image_download/image_action_words.h"
#include "generated_image_download/page_fields.h"

namespace morvane {

namespace {

// One availability check makes one visibility test and up to four reads, so these limits add up to
// 100 + 4 * 1000 = 4100 ms, besides the element counts.
constexpr int AVAILABILITY_VISIBLE_TIMEOUT_MS = 100;
constexpr int AVAILABILITY_READ_TIMEOUT_MS = 1000;
constexpr std::string_view ACTION_NOT_FOUND_MESSAGE =
    "Generated image completed, but no image-linked action was found after bounded recovery";

// Shared by the poll that reaches a limit and by the final failure, so both write the same fields
// in the same order.
std::string pending_limit_line(const std::string& image_identity, int polls, int timeouts,
                               double elapsed_seconds, GenerationActionPendingDecision decision) {
    return "[IMAGE_ACTION_PENDING_LIMIT] image_identity=" + image_identity +
           " pending_poll_count=" + std::to_string(polls) + " timeout_count=" + std::to_string(timeouts) +
           " elapsed_seconds=" + page_fields::one_decimal(elapsed_seconds) +
           " decision=" + std::string(to_string(decision));
}

// The steady clock keeps a change of the system time from shortening or stretching the wait.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string_view to_string(GenerationActionPendingDecision decision) {
    switch (decision) {
        case GenerationActionPendingDecision::CONTINUE:
            return "CONTINUE";
        case GenerationActionPendingDecision::RECOVERY_SCAN:
            return "RECOVERY_SCAN";
        case GenerationActionPendingDecision::TERMINAL_FAILURE:
            return "TERMINAL_FAILURE";
    }
    // Reached only by a value outside the enumerators.
    return "CONTINUE";
}

// Joins the identity with the rounded box. Shifts that rounded_box evens out leave the signature
// equal, while a larger move or a resize changes it even when the identity stays.
std::string action_signature(const std::string& identity, const cdp::Box& box) {
    const cdp::Box rounded = rounded_box(box);
    return identity + "|" + page_fields::one_decimal(rounded.x) + "|" + page_fields::one_decimal(rounded.y) +
           "|" + page_fields::one_decimal(rounded.width) + "|" + page_fields::one_decimal(rounded.height);
}

// Counts one poll for the image and decides what may follow. With a limit of 5 polls and no other
// limit reached, polls 1 to 4 return CONTINUE, poll 5 RECOVERY_SCAN and poll 6 TERMINAL_FAILURE,
// because the counters are not reset when the recovery scan is granted.
GenerationActionPendingDecision ChatGptAutomation::_record_generation_action_pending(
    const std::string& image_identity, bool timed_out, const std::string& scan_signature,
    const EventCallback& event_callback) {
    // An existing record is kept as it is. The start time is set only on creation, so the elapsed
    // time covers the whole wait and not just the last poll.
    auto [entry, created] = _generation_action_pending_states.try_emplace(image_identity);
    GenerationActionPendingState& state = entry->second;
    if (created) state.first_pending_monotonic = std::chrono::steady_clock::now();

    // An empty signature says nothing about the page and so never counts as unchanged. An
    // unchanged scan only adds a diagnostic line; the poll has its full weight in the limits.
    const bool unchanged = !scan_signature.empty() && scan_signature == state.last_scan_signature;
    ++state.pending_poll_count;
    // Only timeouts in a row add up: timeout, timeout, answer, timeout leaves the count at 1.
    state.consecutive_timeout_count = timed_out ? state.consecutive_timeout_count + 1 : 0;
    if (unchanged)
        _emit_generation_diagnostic("[IMAGE_ACTION_SCAN_DEDUP] image_identity=" + image_identity +
                                        " scan_signature=" + scan_signature +
                                        " decision=SKIPPED_UNCHANGED_SCAN",
                                    event_callback);
    state.last_scan_signature = scan_signature;

    const double elapsed = seconds_since(state.first_pending_monotonic);
    // Reaching any one of the three limits is enough. The elapsed time is in seconds and the
    // setting in milliseconds, so 2.5 s is compared as 2500.
    const bool limit = state.pending_poll_count >= _settings.generation_action_pending_max_polls ||
                       state.consecutive_timeout_count >= _settings.generation_action_timeout_max_count ||
                       elapsed * 1000.0 >= _settings.generation_action_pending_timeout_ms;
    if (!limit) return GenerationActionPendingDecision::CONTINUE;

    // The flag has to be read before it is set below; the other way round, the recovery scan would
    // never be granted.
    const auto decision = state.recovery_attempted ? GenerationActionPendingDecision::TERMINAL_FAILURE
                                                   : GenerationActionPendingDecision::RECOVERY_SCAN;
    state.recovery_attempted = true;
    _emit_generation_diagnostic(pending_limit_line(image_identity, state.pending_poll_count,
                                                   state.consecutive_timeout_count, elapsed, decision),
                                event_callback);
    return decision;
}

// Drops the recovery flag along with the counters, so an image that becomes pending again gets a
// new full wait and another recovery scan. An identity without a record is no error.
void ChatGptAutomation::_clear_generation_action_pending(const std::string& image_identity) {
    _generation_action_pending_states.erase(image_identity);
}

// Makes the candidate the held control. The whole candidate is kept beside its single fields
// because the later availability check validates it again. The last_action_ fields are not touched
// here.
void ChatGptAutomation::_preserve_generation_action(const std::string& image_identity, int image_index,
                                                    const ClassifiedImageTriggerCandidate& candidate,
                                                    const std::string& fallback_selector,
                                                    std::string_view reason,
                                                    const EventCallback& event_callback, bool clear_pending) {
    PreservedShareAction& held = _preserved_share_action;
    held.identity = candidate.identity;
    held.locator = candidate.locator;
    held.bbox = candidate.box;
    held.type = candidate.action_type;
    held.image_index = image_index;
    held.selector = candidate.selector;
    held.fallback_selector = fallback_selector;
    held.aria_label = candidate.aria_label;
    held.data_testid = candidate.data_testid;
    held.scope = candidate.scope;
    held.structurally_linked = true;
    held.invalid_reason.clear();
    held.candidate = candidate;

    // The sighting just stored counts as the first stable one, so signature and count are set
    // together.
    _generation_previous_action_signature = action_signature(candidate.identity, candidate.box);
    _generation_action_stable_count = 1;
    _preserved_generated_image_dom_identity = image_identity;
    // Without clear_pending the image's poll counters go on from where they stand.
    if (clear_pending) _clear_generation_action_pending(image_identity);
    _set_generation_workflow_step(GenerationWorkflowStep::SHARE_ACTION_FOUND, reason, event_callback);
}

// Replaces the held control with an empty one but carries over the last_action_ fields and their
// stable count. The preserved image identity and the pending records stay.
void ChatGptAutomation::_clear_preserved_share_action() {
    PreservedShareAction cleared;
    // The public mirrors belong to the monitor's comparisons, not to the held control.
    cleared.last_action_identity = std::move(_preserved_share_action.last_action_identity);
    cleared.last_action_bbox = _preserved_share_action.last_action_bbox;
    cleared.last_action_selector = std::move(_preserved_share_action.last_action_selector);
    cleared.action_stable_count = _preserved_share_action.action_stable_count;
    // Overwrites the whole object, so the fields to keep must have been taken out before this.
    _preserved_share_action = std::move(cleared);
    _generation_action_stable_count = 0;
    _generation_previous_action_signature.reset();
}

// Has three answers. True means the control was found, can be used and passed validation; false
// means it is gone, hidden, disabled, without size or refused; an empty optional means the page
// could not be read, so nothing is known. The invalid reason is filled only for a missing
// candidate or a failed validation.
std::optional<bool> ChatGptAutomation::_preserved_share_action_is_available(
    const EventCallback& event_callback) {
    PreservedShareAction& held = _preserved_share_action;
    held.invalid_reason.clear();

    // Works on a copy, so the held locator is replaced only once the element found has been
    // validated.
    std::optional<cdp::Locator> locator = held.locator;
    bool lookup_failed = false;
    std::vector<std::string> selectors;
    // The control's own selector comes before the fallback, and equal ones are tried once.
    for (const std::string& selector : {held.selector, held.fallback_selector})
        if (!selector.empty() && std::find(selectors.begin(), selectors.end(), selector) == selectors.end())
            selectors.push_back(selector);
    // The held element may have been re-rendered: a selector then finds its successor.
    if (locator) {
        try {
            if (locator->count() == 0) locator.reset();
        } catch (const std::exception&) {
            // A failed count does not prove the element is gone, so the failure is remembered and
            // the selectors get their turn.
            lookup_failed = true;
            locator.reset();
        }
    }
    for (const std::string& selector : selectors) {
        if (locator) break;
        try {
            cdp::Locator matches = _require_page().locator(selector);
            if (matches.count() > 0) locator = matches.first();
        } catch (const std::exception&) {
            lookup_failed = true;
        }
    }
    // If each lookup answered and none matched, the control is gone. If one of them threw, its
    // absence is unproven and the answer is unknown. A held control without an identity ends here
    // too, even when an element was found.
    if (!locator || held.identity.empty()) return lookup_failed ? std::nullopt : std::optional<bool>(false);

    std::optional<cdp::Box> box;
    try {
        if (!locator->is_visible(AVAILABILITY_VISIBLE_TIMEOUT_MS) ||
            !locator->is_enabled(AVAILABILITY_READ_TIMEOUT_MS))
            return false;
        // The attribute's presence is enough, whatever its value: disabled="" also disables.
        if (locator->get_attribute("disabled", AVAILABILITY_READ_TIMEOUT_MS)) return false;
        const auto aria_disabled = locator->get_attribute("aria-disabled", AVAILABILITY_READ_TIMEOUT_MS);
        // Here the value decides, as aria-disabled="false" marks a usable control.
        if (aria_disabled && normalize_image_action_text(*aria_disabled) == "true") return false;
        box = locator->bounding_box(AVAILABILITY_READ_TIMEOUT_MS);
    } catch (const std::exception&) {
        // The element can vanish between two reads, which tells nothing about whether a successor
        // exists.
        return std::nullopt;
    }
    if (!box || box->width <= 0 || box->height <= 0) return false;
    // The fresh box is kept even if the validation below refuses the control.
    held.bbox = box;

    if (!held.candidate) {
        held.invalid_reason = "preserved_candidate_missing";
        return false;
    }
    // The validation works on the candidate, so it needs the element and box just found, not those
    // from when the control was stored.
    held.candidate->locator = *locator;
    held.candidate->box = *box;
    const ActionValidation validation = _validate_generated_image_action(
        &*held.candidate, "preserved_action", event_callback, held.structurally_linked);
    if (!validation.valid) {
        held.invalid_reason = validation.reason;
        _emit_generation_diagnostic("[STATE_CHECK] preserved_action_invalid reason=" + validation.reason +
                                        " aria=" + cut_text(held.aria_label, 80) + " data_testid=" +
                                        cut_text(held.data_testid, 80) + " bbox=" + box_json(*box).dump(),
                                    event_callback);
        return false;
    }
    // From now on the next check starts at this element, which may be the successor found by a
    // selector.
    held.locator = *locator;
    return true;
}

// Ends the wait for this image: writes the final limit line, saves the artifacts and throws. The
// pending record is read but not erased.
void ChatGptAutomation::_raise_generated_image_action_not_found(const std::string& image_identity,
                                                                const EventCallback& event_callback) {
    // These zeros are reported when the image has no pending record.
    int polls = 0;
    int timeouts = 0;
    double elapsed = 0.0;
    if (const auto found = _generation_action_pending_states.find(image_identity);
        found != _generation_action_pending_states.end()) {
        polls = found->second.pending_poll_count;
        timeouts = found->second.consecutive_timeout_count;
        elapsed = seconds_since(found->second.first_pending_monotonic);
    }
    _emit_generation_diagnostic(pending_limit_line(image_identity, polls, timeouts, elapsed,
                                                   GenerationActionPendingDecision::TERMINAL_FAILURE),
                                event_callback);

    const std::string message(ACTION_NOT_FOUND_MESSAGE);
    ErrorArtifactRequest request;
    request.selector_name = "IMAGE_ACTION_TRIGGER_SELECTORS";
    request.selector_candidates.assign(selectors::IMAGE_ACTION_TRIGGER_SELECTORS.begin(),
                                       selectors::IMAGE_ACTION_TRIGGER_SELECTORS.end());
    request.error_message = message;
    request.job_id = _attachment_and_prompt.last_prompt_job_id;
    request.source_name = _attachment_and_prompt.last_prompt_source_name;
    request.current_stage = "IMAGE_DETECTION";
    request.error_code = "GENERATED_IMAGE_ACTION_NOT_FOUND";
    request.error_category = "RECOVERABLE";
    // No control was selected, so this field takes the identity of the image.
    request.fields.set("selected_candidate_identity", image_identity);
    request.fields.set("candidate_button_count", _download.trigger_candidate_diagnostics.size());
    request.fields.set("candidate_buttons", _download.trigger_candidate_diagnostics);
    // Saved before the throw so that the failure can carry the folder.
    const auto folder = save_error_artifacts(_page.get(), _errors_root, request);
    throw AutomationFailure(classify_error("GENERATED_IMAGE_ACTION_NOT_FOUND", message), folder);
}

}  // namespace morvane
