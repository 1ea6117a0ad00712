// What a monitor call leaves behind: the detection, the diagnostics map, the time-out
// report; and the facade's entry points to the loop.

#include <QString>
#include <algorithm>
#include <chrono>

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/generation/generation_monitor.h"
#include "chatgpt_automation/generation/monitor_text.h"
#include "chatgpt_automation/generation/page_errors.h"
#include "chatgpt_automation/log_stages.h"
#include "error_detector/error_artifacts.h"
#include "error_detector/error_codes.h"
#include "logger/logger.h"

namespace morvane {

namespace {

using stages::DETECTION_STAGE;
using stages::DETECTED_STAGE;

using monitor_text::flag;

// Seconds since the epoch, for the times that leave the process in diagnostics and results.
// Elapsed times in this code come from the steady clock instead, because the system clock can be
// set back or forward during a long wait.
double wall_clock_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The four keys are a contract with monitor_generation, which reads boxes back by the same names
// and takes 0.0 for a missing one.
nlohmann::ordered_json box_value(const cdp::Box& box) {
    return {{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}};
}

}  // namespace

// Takes the same moment on two clocks: the steady one goes to the automation object and so
// outlives this call, while the wall clock value stays with the loop for reports. The flag matters
// at time-out, where a false value yields GENERATION_TIMEOUT_NO_IMAGE before any other reason is
// considered.
void GenerationPollLoop::_mark_first_sighting() {
    _automation._generation_first_seen_monotonic = Clock::now();
    _first_seen_at = wall_clock_seconds();
    _placeholder_detected = true;
}

// Turns the per-cycle vectors into arrays under fixed keys, oldest entry first. Boxes become
// objects, and sizes become two-element arrays such as [1024, 1536], the form monitor_generation
// can read back as pairs of int.
nlohmann::ordered_json GenerationPollLoop::_history_json() const {
    nlohmann::ordered_json bounding = nlohmann::ordered_json::array();
    for (const cdp::Box& box : _histories.bounding) bounding.push_back(box_value(box));
    nlohmann::ordered_json rendered = nlohmann::ordered_json::array();
    // A braced pair of numbers is appended as one nested array. The JSON library would treat such
    // a pair as a key and value only if the target were an object and the first element a string.
    for (const auto& [width, height] : _histories.rendered_size) rendered.push_back({width, height});
    nlohmann::ordered_json natural = nlohmann::ordered_json::array();
    for (const auto& [width, height] : _histories.natural_size) natural.push_back({width, height});
    return {
        {"fingerprint_history", _histories.fingerprint},
        {"natural_size_history", natural},
        {"rendered_size_history", rendered},
        {"bounding_history", bounding},
        {"complete_history", _histories.complete},
        {"action_button_history", _histories.action_button},
        {"generation_indicator_history", _histories.generation_indicator},
    };
}

// Merges by key assignment into one flat map, so a key in `timing` that repeats a first-sighting
// key replaces it, and the histories and counts replace both. Insertion order is kept in the
// output.
nlohmann::ordered_json GenerationPollLoop::_observation_diagnostics(
    const nlohmann::ordered_json& timing) const {
    nlohmann::ordered_json diagnostics = {{"placeholder_detected", _placeholder_detected},
                                          {"first_seen_at", _first_seen_at}};
    for (const auto& [key, value] : timing.items()) diagnostics[key] = value;
    // The map needs a name of its own: items() only refers to its container, and iterating over
    // items() of a temporary would leave the loop reading a destroyed object.
    const nlohmann::ordered_json histories = _history_json();
    for (const auto& [key, value] : histories.items()) diagnostics[key] = value;
    diagnostics["stable_count"] = _image_stable_count;
    // The image count belongs to this loop, but the action count is read from the automation
    // object, where the action comparison continues across monitor calls.
    diagnostics["action_button_stable_count"] = _automation._generation_action_stable_count;
    return diagnostics;
}

// Must run after `_detection` is set, since it is dereferenced below without a test, and after
// `_completion_reason` is chosen. The stored map is also the channel through which
// monitor_generation gets the times and histories, as the returned ImageDetection carries none of
// them.
void GenerationPollLoop::_write_completion_diagnostics() {
    nlohmann::ordered_json diagnostics = _observation_diagnostics(
        {{"completed_at", wall_clock_seconds()},
         {"total_observation_seconds", std::chrono::duration<double>(Clock::now() - _start).count()}});
    diagnostics["generation_indicator_last_seen"] = _indicator_last_seen;
    diagnostics["completion_reason"] = _completion_reason;
    diagnostics["source_changed_during_generation"] = _source_changed;
    diagnostics["recheck_count"] = _recheck_count;
    diagnostics["generation_recheck_attempted"] = _recheck_count > 0;
    // The key exists only for a recheck, so a reader can tell "no recheck took place" from a
    // recheck that completed; _time_out writes "TIMEOUT" under the same key.
    if (_recheck_count > 0) diagnostics["generation_recheck_result"] = "COMPLETED";
    // Replaces the whole map instead of merging, so no key from an earlier call can survive into
    // this result.
    _automation._generation_diagnostics = std::move(diagnostics);

    const ImageDetection& d = *_detection;
    logging::info("IMAGE_COMPLETED selector=" + d.selector + " width=" + std::to_string(d.natural_width) +
                      " height=" + std::to_string(d.natural_height) +
                      " bounding_width=" + monitor_text::shortest(d.bounding_width) +
                      " bounding_height=" + monitor_text::shortest(d.bounding_height) +
                      " complete=" + flag(d.complete) + " stable_count=" + std::to_string(d.stable_count) +
                      " action_stable_count=" + std::to_string(d.stable_action_seen_count) +
                      " completion_reason=" + _completion_reason +
                      " fingerprint_count=" + std::to_string(_histories.fingerprint.size()),
                  DETECTED_STAGE);
}

// Flattens the winning record and the loop's counters into one value. The action count is passed
// in by the caller, while the image count, assistant count and selectors are taken from the loop
// as they stand, so this must run in the cycle that approved the record.
ImageDetection GenerationPollLoop::_build_detection(const ImageCandidateRecord& record,
                                                    int action_stable_count) const {
    const ImageProbe& probe = record.probe;
    const std::string normalized = ChatGptAutomation::_normalize_image_src(probe.source());
    // The identity is computed from the normalized source, while `src` below keeps the source as
    // the probe gave it. The two must not be swapped, or differences that normalization removes
    // would alter the identity.
    ImageDetection d{.selector = record.image_selector,
                     .image_index = record.index,
                     .natural_width = probe.natural_width,
                     .natural_height = probe.natural_height,
                     .identity = image_detection_identity(normalized, probe)};
    // Zero-based index of the last assistant message: a count of 3 gives 2, and a count of 0 gives
    // -1, which is also the field's default.
    d.assistant_index = _assistant_count - 1;
    d.src = probe.source();
    d.bounding_width = probe.bounding_width;
    d.bounding_height = probe.bounding_height;
    d.complete = probe.complete;
    d.stable_count = _image_stable_count;
    d.selectors_found = _selectors_found;
    d.scope_name = record.scope_name;
    d.scope_locator = record.scope;
    d.image_locator = record.image;
    d.download_button_found = record.action_locator.has_value();
    d.image_src_fingerprint = record.signature.source_fingerprint;
    d.bounding_box = record.box();
    // Just these two scopes count as a response container. For an image found in another scope the
    // field stays empty, and `scope_locator` is the one to use.
    if (record.scope_name == "latest_assistant" || record.scope_name == "response_parent")
        d.response_container_locator = record.scope;
    d.image_container_locator = record.container;
    d.detection_strategy = record.scope_name;
    d.detected_at = wall_clock_seconds();
    d.download_button_count_before = _before.download_button_count;
    // The action fields are filled together or not at all. Without both the candidate and its
    // locator they keep their defaults, such as index -1 and count 0, so no half-described action
    // is handed on.
    if (const auto& action = record.action_candidate; action && record.action_locator) {
        d.connected_download_locator = record.action_locator;
        d.stable_action_locator = record.action_locator;
        d.stable_action_selector = action->selector;
        d.stable_action_bbox = action->box;
        d.stable_action_aria_label = action->aria_label;
        d.stable_action_identity = action->identity;
        d.stable_action_seen_count = action_stable_count;
        d.stable_action_title = action->title;
        d.stable_action_tag = action->tag;
        d.stable_action_role = action->role;
        d.stable_action_data_testid = action->data_testid;
        d.stable_action_index = action->index;
        d.stable_action_container_identity = action->container_identity;
        d.stable_action_sibling_index = action->sibling_index;
        // An empty type is replaced by the same text the field has by default, so readers have one
        // value for "unknown" rather than two.
        d.stable_action_type = action->action_type.empty() ? "unknown_image_action" : action->action_type;
        d.stable_action_scope = action->scope;
        d.stable_action_structurally_linked = _candidate_has_structural_image_relation(&*action);
    }
    return d;
}

// Picks a reason, stores the diagnostics, saves the error artifacts and throws, in that order. The
// code thrown is IMAGE_DETECTION_TIMEOUT, which monitor_generation rewrites to TIMEOUT; a direct
// caller of detect_generated_image gets it unchanged. The specific reason travels as the error
// message.
void GenerationPollLoop::_time_out() {
    ChatGptAutomation& a = _automation;
    const AutomationSettings& settings = a._settings;
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - _start).count();
    // Counts from the start of the workflow when that is known. If the workflow began 420 s ago
    // and this stage 300 s ago, the report says 420 in total and 300 for the stage; without a
    // workflow start both are 300.
    const double elapsed_total =
        settings.workflow_started_monotonic
            ? std::chrono::duration<double>(now - *settings.workflow_started_monotonic).count()
            : elapsed;
    // The tests run from least to most progress, and the first match wins. With 3 checks required,
    // a stable count of 3, no source change and no action ever held, the result is
    // PLACEHOLDER_ONLY if the input was not ready and ACTION_NOT_READY if it was. An action held
    // at some point leads to ACTION_NOT_READY whatever the count, unless the source changed.
    std::string reason = "GENERATION_TIMEOUT_ACTION_NOT_READY";
    if (!_placeholder_detected)
        reason = "GENERATION_TIMEOUT_NO_IMAGE";
    else if (_source_changed)
        reason = "GENERATION_TIMEOUT_IMAGE_UNSTABLE";
    else if (!_ever_held_action &&
             !(_image_stable_count >= settings.generation_image_stable_checks && _input_ready_last))
        reason = "GENERATION_TIMEOUT_PLACEHOLDER_ONLY";

    // There is no completion to time, so an empty object is passed and the map has neither
    // `completed_at` nor `total_observation_seconds`.
    nlohmann::ordered_json diagnostics = _observation_diagnostics(nlohmann::ordered_json::object());
    diagnostics["source_changed_during_generation"] = _source_changed;
    diagnostics["completion_reason"] = reason;
    diagnostics["generation_indicator_last_seen"] = _indicator_last_seen;
    // Stored before the page is queried and the artifacts are written, so the diagnostics remain
    // available even if one of those steps throws.
    a._generation_diagnostics = diagnostics;

    ErrorArtifactRequest request;
    request.selector_name = "ASSISTANT_IMAGE_DESCENDANT_SELECTORS";
    for (std::string_view selector : selectors::ASSISTANT_IMAGE_DESCENDANT_SELECTORS)
        request.selector_candidates.emplace_back(selector);
    request.error_message = reason;
    request.source_name = a._attachment_and_prompt.last_prompt_source_name;
    request.job_id = a._attachment_and_prompt.last_prompt_job_id;
    request.current_stage = "IMAGE_DETECTION";
    request.error_code = "IMAGE_DETECTION_TIMEOUT";
    request.error_category = "RECOVERABLE";
    // A total of 0 is taken as not counted, and the page count stands in: total 0 with page count
    // 4 reports 4, total 6 with page count 4 reports 6.
    const int total_before =
        _before.total_image_count > 0 ? _before.total_image_count : _before.page_image_count;
    // Several values are written under two names, for example `_indicator_last_seen` as both the
    // indicator and the stop button, so a change to one source must be checked against both keys.
    // `input_ready` is asked of the page now, whereas the reason above used the last cycle's
    // answer; the two can differ in one report.
    ReportFields& f = request.fields;
    f.set("assistant_image_count", _assistant_image_count)
        .set("latest_response_image_count", _distinct_image_count)
        .set("image_selectors_found", _selectors_found)
        .set("image_complete", _last_probe.complete)
        .set("naturalWidth", _last_probe.natural_width)
        .set("naturalHeight", _last_probe.natural_height)
        .set("bounding_width", _last_probe.bounding_width)
        .set("bounding_height", _last_probe.bounding_height)
        .set("elapsed_total_seconds", elapsed_total)
        .set("stage_elapsed_seconds", elapsed)
        .set("max_generation_wait_seconds", settings.image_timeout_ms / 1000.0)
        .set("assistant_count_before", _before.assistant_message_count)
        .set("assistant_count_after", _assistant_count)
        .set("total_image_count_before", total_before)
        .set("total_image_count_after", _page_image_count)
        .set("new_image_candidate_count", _distinct_image_count)
        .set("latest_response_found", _scope_facts.latest_response_found)
        .set("latest_response_selector", _scope_facts.latest_response_selector)
        .set("response_container_found", _scope_facts.response_container_found)
        .set("best_image_src_length", static_cast<int>(_last_probe.src.size()))
        .set("best_image_complete", _last_probe.complete)
        .set("best_image_natural_width", _last_probe.natural_width)
        .set("best_image_natural_height", _last_probe.natural_height)
        .set("best_image_bounding_width", _last_probe.bounding_width)
        .set("best_image_bounding_height", _last_probe.bounding_height)
        .set("best_image_stable_count", _image_stable_count)
        .set("best_image_download_button_found", _action_found_last_cycle)
        .set("generation_indicator_visible", _indicator_last_seen)
        .set("stop_button_visible", _indicator_last_seen)
        .set("input_ready", a.check_chat_input())
        .set("active_error_found", false)
        .set("placeholder_detected", _placeholder_detected)
        .set("image_candidate_count", _distinct_image_count)
        .set("stable_count", _image_stable_count)
        .set("required_stable_checks", settings.generation_image_stable_checks)
        .set("completion_reason", reason)
        .set("source_changed_during_generation", _source_changed)
        .set("modal_attempted_before_completed", false)
        .set("generation_recheck_attempted", _recheck_count > 0);
    const nlohmann::ordered_json histories = _history_json();
    for (const auto& [key, value] : histories.items()) f.set(key, value);
    // The next four keys are left out when there is nothing to tell, rather than written as empty
    // text or 0.
    if (!_selectors_found.empty()) f.set("best_image_selector", _selectors_found.front());
    if (_first_seen_at > 0) f.set("placeholder_first_seen_at", _first_seen_at);
    if (!_region_identity.empty()) f.set("selected_candidate_identity", _region_identity);
    if (_recheck_count > 0) f.set("generation_recheck_result", "TIMEOUT");
    // The artifacts are saved before the throw because the exception carries their folder to
    // whoever handles the failure.
    const auto folder = save_error_artifacts(a._page.get(), a._errors_root, request);
    throw AutomationFailure(classify_error("IMAGE_DETECTION_TIMEOUT", reason), folder);
}

// Ends the call when the reply settled as text. The code TEXT_REPLY_WITHOUT_IMAGE passes through
// monitor_generation unchanged, so it stays distinct from a time-out. Unlike _time_out, this path
// leaves the automation object's diagnostics map untouched.
void GenerationPollLoop::_text_reply_without_image() {
    constexpr std::size_t REPORTED_TEXT_CHARS = 2000;
    ChatGptAutomation& a = _automation;
    const std::string message = "Reply finished without an image";
    const std::string& text = _text_reply.text();
    // Converting to UCS-4 counts code points, not bytes: "é" takes two bytes in UTF-8 but counts
    // as 1, and an emoji outside the basic plane counts as 1 where QString's own size would say 2.
    _emit("[GENERATION_POLL] cycle=" + std::to_string(_cycle) +
          " result=TEXT_REPLY_WITHOUT_IMAGE text_chars=" +
          std::to_string(QString::fromStdString(text).toUcs4().size()));
    ErrorArtifactRequest request;
    request.selector_name = "ASSISTANT_MESSAGE_SELECTORS";
    for (std::string_view selector : selectors::ASSISTANT_MESSAGE_SELECTORS)
        request.selector_candidates.emplace_back(selector);
    request.error_message = message;
    request.source_name = a._attachment_and_prompt.last_prompt_source_name;
    request.job_id = a._attachment_and_prompt.last_prompt_job_id;
    request.current_stage = "IMAGE_DETECTION";
    request.error_code = "TEXT_REPLY_WITHOUT_IMAGE";
    request.error_category = "RECOVERABLE";
    // The report holds a limited piece of the reply, and the flag beside it compares the lengths
    // of cut and full text, so a reader knows whether to expect more.
    request.fields.set("reply_text", cut_text(text, REPORTED_TEXT_CHARS))
        .set("reply_text_truncated", cut_text(text, REPORTED_TEXT_CHARS).size() < text.size())
        .set("text_reply_settle_seconds", std::chrono::duration<double>(_text_reply.settle()).count())
        .set("latest_response_selector", _scope_facts.latest_response_selector)
        .set("assistant_count_before", _before.assistant_message_count)
        .set("assistant_count_after", _assistant_count)
        .set("stage_elapsed_seconds", std::chrono::duration<double>(Clock::now() - _start).count())
        .set("generation_recheck_attempted", _recheck_count > 0);
    const auto folder = save_error_artifacts(a._page.get(), a._errors_root, request);
    throw AutomationFailure(classify_error("TEXT_REPLY_WITHOUT_IMAGE", message), folder);
}

// ---- Facade entry points ---------------------------------------------------------------

ImageDetection ChatGptAutomation::detect_generated_image(
    const MessageSnapshot& before, std::optional<std::chrono::steady_clock::time_point> started_monotonic,
    const EventCallback& event_callback, int recheck_count) {
    // Each call gets a fresh loop, so histories and image counts start empty while the state on
    // the automation object carries over. The loop keeps references to `before` and the callback,
    // which is sound because it is destroyed within this statement.
    return GenerationPollLoop(*this, before, started_monotonic, event_callback, recheck_count).run();
}

// Runs the detection, translates its time-out, then takes a new snapshot and assembles the result
// partly from the detection and partly from the diagnostics map. Renaming a key where the map is
// written breaks nothing visibly here: the field silently falls back to its default.
GenerationMonitorResult ChatGptAutomation::monitor_generation(
    const MessageSnapshot& before, std::optional<std::chrono::steady_clock::time_point> started_monotonic,
    const EventCallback& event_callback, int recheck_count) {
    _emit_generation_diagnostic("[GENERATION_HEARTBEAT] monitor entered", event_callback);
    logging::info("GENERATION_MONITOR_STARTED assistant_count_before=" +
                      std::to_string(before.assistant_message_count) +
                      " total_image_count_before=" + std::to_string(before.total_image_count),
                  DETECTION_STAGE);
    ImageDetection detection;
    try {
        detection = detect_generated_image(before, started_monotonic, event_callback, recheck_count);
    } catch (const AutomationFailure& failure) {
        // Other codes are rethrown as they are, with their own folder. Since handlers are tried in
        // order, an AutomationFailure does not reach the general handler below, and neither does
        // the new one thrown from here.
        if (failure.code() != "IMAGE_DETECTION_TIMEOUT") throw;
        // The worker knows a time-out by its general code; the folder stays with it.
        throw AutomationFailure(classify_error("TIMEOUT", failure.error().message), failure.artifact_dir());
    } catch (const std::exception& failure) {
        // Reports the stage last recorded, such as "poll_wait" from the wait between cycles, and
        // falls back to a general name if none was set.
        _emit_generation_error(_generation_diagnostic_stage.value_or("generation_monitor"), failure,
                               event_callback);
        throw;
    }

    // The snapshot is taken only after detection has succeeded, so it shows the page with the
    // finished image. `detection` is moved from here; everything below must read
    // `result.detection`.
    GenerationMonitorResult result{.status = GenerationMonitorStatus::COMPLETED,
                                   .snapshot = capture_snapshot(),
                                   .detection = std::move(detection)};
    logging::info("GENERATION_MONITOR_IMAGE_WON user_message_count=" +
                      std::to_string(result.snapshot.user_message_count) +
                      " assistant_message_count=" + std::to_string(result.snapshot.assistant_message_count) +
                      " page_image_count=" + std::to_string(result.snapshot.page_image_count) +
                      " detection_scope=" + result.detection.scope_name +
                      " action_button=" + flag(result.detection.download_button_found),
                  DETECTED_STAGE);
    // Refers to the map the completed loop has just stored, so these reads have to come before
    // anything that starts another monitor call.
    const nlohmann::ordered_json& d = _generation_diagnostics;
    const auto number = [&](const char* key) { return d.contains(key) ? d[key].get<double>() : 0.0; };
    result.image_container = result.detection.image_container_locator;
    result.first_seen_at = number("first_seen_at");
    result.completed_at = number("completed_at");
    result.total_observation_seconds = number("total_observation_seconds");
    result.fingerprint_history = d.value("fingerprint_history", std::vector<std::string>{});
    result.natural_size_history = d.value("natural_size_history", std::vector<std::pair<int, int>>{});
    // Unlike the other histories, boxes are converted field by field. The rendered sizes and the
    // per-cycle flags are not copied into the result and stay in the diagnostics map.
    for (const auto& box : d.value("bounding_history", nlohmann::ordered_json::array()))
        result.bounding_history.push_back(
            {box.value("x", 0.0), box.value("y", 0.0), box.value("width", 0.0), box.value("height", 0.0)});
    result.stable_count = result.detection.stable_count;
    result.action_button_found = result.detection.download_button_found;
    result.action_button_stable_count = d.value("action_button_stable_count", 0);
    result.generation_indicator_last_seen = d.value("generation_indicator_last_seen", false);
    result.completion_reason = d.value("completion_reason", "");
    result.was_placeholder_first = d.value("placeholder_detected", false);
    result.source_changed_during_generation = d.value("source_changed_during_generation", false);
    result.recheck_count = recheck_count;
    // A full copy stays on the automation object, independent of what the caller does with the
    // returned value.
    _last_generation_result = result;
    return result;
}

// Returns the number of the cycle about to begin: with `poll_cycle` 4, the messages say 5 and 5 is
// returned. An early wake needs both `watch` and `plan`; with either one null the full interval is
// waited.
int ChatGptAutomation::_wait_for_next_generation_poll(int poll_cycle, int poll_ms,
                                                      const EventCallback& event_callback,
                                                      const PageChangeWatch* watch, const WakePlan* plan) {
    const int next = poll_cycle + 1;
    const std::string cycle = std::to_string(next);
    logging::info("GENERATION_POLL_WAIT: next_check_seconds=" + monitor_text::decimals(poll_ms / 1000.0, 1),
                  DETECTION_STAGE);
    _emit_generation_diagnostic("[GENERATION_HEARTBEAT] poll cycle=" + cycle +
                                    " wait_start interval=" + monitor_text::decimals(poll_ms / 1000.0, 1),
                                event_callback);
    // Nothing here resets the stage after the wait, so an error is attributed to "poll_wait" until
    // other code records a new stage.
    _generation_diagnostic_stage = "poll_wait";
    try {
        const auto started = std::chrono::steady_clock::now();
        const WakeReason woken =
            watch && plan ? _wait_for_page_change(poll_ms, *watch, *plan) : WakeReason::NONE;
        // NONE is also what a watched wait returns when its interval runs out. Without the second
        // test such a wait would be followed by another full interval.
        if (woken == WakeReason::NONE && !(watch && plan)) _wait_interruptibly(poll_ms);
        if (woken != WakeReason::NONE)
            _emit_generation_diagnostic(
                "[GENERATION_WAKE] poll cycle=" + cycle + " reason=" + std::string(to_string(woken)) +
                    " waited_ms=" +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count()),
                event_callback);
    } catch (const StopRequested&) {
        // A stop still closes the wait that `wait_start` opened and names the cycle as cancelled,
        // then goes on to the caller. Other exceptions leave without these lines.
        _emit_generation_diagnostic(
            "[GENERATION_HEARTBEAT] poll cycle=" + cycle + " wait_finished cancelled=true", event_callback);
        _emit_generation_diagnostic("[GENERATION_HEARTBEAT] poll cycle=" + cycle + " result=CANCELLED",
                                    event_callback);
        throw;
    }
    _emit_generation_diagnostic(
        "[GENERATION_HEARTBEAT] poll cycle=" + cycle + " wait_finished cancelled=false", event_callback);
    return next;
}

// Sleeps in short slices and decides at the top of the loop: first a stop, then the deadline, then
// a reason to wake. A change noticed only once the deadline has passed therefore returns NONE,
// which costs nothing because the next cycle is due anyway.
WakeReason ChatGptAutomation::_wait_for_page_change(int poll_ms, const PageChangeWatch& watch,
                                                    const WakePlan& plan) {
    using Clock = std::chrono::steady_clock;
    // Upper bound on one slice, so a stop request is looked for about four times a second however
    // long the poll interval is.
    constexpr auto STOP_SLICE = std::chrono::milliseconds(250);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(poll_ms);
    // Reads the last change and the clock anew at each call, because both can move while a slice
    // is running.
    const auto woken = [&] { return wake_reason(plan, watch.last_change(), Clock::now()); };
    for (;;) {
        _check_stop_required();
        const Clock::time_point now = Clock::now();
        if (now >= end) return WakeReason::NONE;
        if (const WakeReason reason = woken(); reason != WakeReason::NONE) return reason;
        // Sleeps until the nearest of three moments. With 900 ms left and the next wake check due
        // in 80 ms, the slice is 80 ms; with nothing due before the end it is 250 ms.
        const Clock::time_point next =
            std::min({end, now + STOP_SLICE, next_wake_check(plan, watch.last_change(), now)});
        // Rounded up, so that 12.3 ms becomes 13 and the loop does not come back just before the
        // moment it waits for. The minimum of 1 covers a wake check that is already due, which
        // would otherwise give a zero or negative wait.
        const int slice_ms = static_cast<int>(
            std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
        // The page's own wait is given the wake test as a predicate, but its outcome is not used
        // here: the top of the loop asks again and determines the reason. Without a usable page
        // the same slice is spent in a plain pause.
        if (_page_usable())
            _page->wait_for_timeout(slice_ms, [&] { return woken() != WakeReason::NONE; });
        else
            _pause(slice_ms);
        // Runs after each slice, before the loop can return a reason or NONE, so a problem it
        // raises takes precedence over a wake.
        _check_chat_page();
    }
}

// Builds a checker for this one call from the page, selectors and folder as they are now, so a
// page replaced between calls is picked up. `before` is a pointer and is handed on untested.
void ChatGptAutomation::_raise_page_errors(const MessageSnapshot* before,
                                           bool ignore_image_generation_failed) {
    PageErrorCheck{_require_page(), _security_check_selectors, _errors_root}.raise_page_errors(
        before, ignore_image_generation_failed);
}

}  // namespace morvane
