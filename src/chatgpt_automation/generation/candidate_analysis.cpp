/*
 * Walks the images found in the poll cycle's scopes, drops those that cannot be the generated
 * result, and looks for an action control belonging to the first one that passes. The run method
 * fetches the image data in one page pass, then hands image after image to _analyse_image, which
 * passes a usable one on to _search_action and, if a control is found, to _register_action. A
 * shared deadline bounds the walk, and the short-circuit flag ends it early. Findings collect in
 * _result, while the preserved image and control are written to the automation object, where later
 * cycles pick them up. The _finish step settles what a timed-out walk may still report.
 */
#include "chatgpt_automation/generation/candidate_analysis.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/generation/monitor_text.h"
#include "chatgpt_automation/generation/page_scripts.h"
#include "chatgpt_automation/image_action/bounded_locator.h"
#include "chatgpt_automation/image_action/candidate_budget.h"
#include "models/identity_hash.h"
#include "selectors/selector_tables.h"

namespace morvane {

namespace {

using monitor_text::flag;
using monitor_text::shortest;
using monitor_text::size;

// Ceiling for the action search of a single image; run takes the smaller of this and the whole
// analysis budget, so a slow image cannot be granted more than the walk itself has.
constexpr int IMAGE_BUDGET_CAP_MS = 1000;
constexpr int PROBE_REFRESH_TIMEOUT_MS = 1000;
// Used when the configured dom_stable_ms is 0, and still clamped afterwards like a configured
// value.
constexpr int DEFAULT_ANALYSIS_BUDGET_MS = 2000;

// Turns a selector table into a JSON array in table order. That order matters for the image
// selectors, because run reads the page's answers back by the same index.
template <typename Table>
cdp::Json list(const Table& table) {
    cdp::Json values = cdp::Json::array();
    for (const auto& entry : table) values.push_back(std::string(entry));
    return values;
}

/// Opacity as a number; nothing when the text is not one. Empty counts as 0.
std::optional<double> opacity_value(const std::string& text) {
    // An empty text becomes 0 and not "no number", so such an image is turned down as fully
    // transparent and not as having an invalid opacity.
    if (text.empty()) return 0.0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed: "0.5" gives 0.5, while "50%" stops at the percent sign and
    // "abc" consumes nothing, so both give no value.
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// One condition an image must meet. The rejection text goes into the result for the monitor's
// reason list; the reason is the short code written to the diagnostic line.
struct ReadinessCheck {
    bool passed;
    const char* rejection;
    const char* reason;
};

}  // namespace

// Builds a key compared field by field, where the smaller key wins. Sizes and index are negated so
// that larger and later images come first: 1024x1024 gives -1048576 and beats 512x512 with
// -262144. Size therefore decides only between images equal in action, newness and scope. The cast
// to double comes before the multiplication, which keeps a huge width times height from
// overflowing int.
ImageCandidatePriority image_candidate_priority(bool has_action, bool is_new, std::string_view scope_name,
                                                const ImageProbe& probe, int scope_position, int index) {
    return {has_action ? 0 : 1,
            is_new ? 0 : 1,
            scope_name == "latest_assistant" ? 0 : 1,
            -static_cast<double>(probe.natural_width) * probe.natural_height,
            -probe.bounding_width * probe.bounding_height,
            scope_position,
            -index};
}

// Replaces the probe and the signature derived from it. The priority and spatial identity stay as
// they were, so a refreshed record keeps its rank and its place. If the read throws, nothing has
// been assigned yet.
void refresh_candidate_probe(ImageCandidateRecord& record) {
    try {
        record.probe = ImageProbe::from_json(
            record.image.evaluate(generation_scripts::image_probe(), nullptr, PROBE_REFRESH_TIMEOUT_MS));
        record.signature = image_signature(record.probe);
    } catch (const std::exception&) {
        // The earlier read stands.
    }
}

// One image match of the walk, tied to the place it was found. It holds references to the scope,
// to the selector string and to the scan data inside run, so it must not outlive the loop step
// that made it.
struct CandidateAnalysis::ImageSlot {
    const GenerationScope& scope;
    int scope_position;
    const std::string& selector;
    int index;
    const cdp::Json& data;

    // Names the match for diagnostics, for instance "latest_assistant:img:image[2]" for the third
    // match of the selector img in that scope.
    std::string label() const {
        return scope.name + ":" + selector + ":image[" + std::to_string(index) + "]";
    }
    // Finds the element again by scope, selector and position, so it relies on the scan having
    // numbered the matches in the same order as nth does.
    cdp::Locator image() const { return scope.locator.locator(selector).nth(index); }
};

// The input carries references to the scopes, the snapshot, the previous signature and the
// callback; the caller must keep them alive and unchanged until run returns.
CandidateAnalysis::CandidateAnalysis(ChatGptAutomation& automation, Input input)
    : _automation(automation), _input(input) {}

void CandidateAnalysis::_emit(const std::string& line) const {
    ChatGptAutomation::_emit_generation_diagnostic(line, _input.event_callback);
}

std::string CandidateAnalysis::_prefix(int index) const {
    return "[GENERATION_CANDIDATE] cycle=" + std::to_string(_input.cycle) +
           " image_index=" + std::to_string(index);
}

// Meant for one call per object: the deadline, the duplicate maps and the result are members that
// are not reset, and the result is moved out at the end.
CandidateAnalysisResult CandidateAnalysis::run() {
    _automation._generation_diagnostic_stage = "candidate_analysis";
    const int configured = _automation._settings.dom_stable_ms;
    // A configured 0 selects the default and not the smallest budget. Whatever is chosen is then
    // forced between the two generation limits.
    _budget_ms = std::clamp(configured == 0 ? DEFAULT_ANALYSIS_BUDGET_MS : configured,
                            GENERATION_CANDIDATE_CALL_TIMEOUT_MS, GENERATION_CANDIDATE_TIMEOUT_CAP_MS);
    _image_budget_ms = std::min(IMAGE_BUDGET_CAP_MS, _budget_ms);
    _emit("[GENERATION_INSPECT] poll cycle=" + std::to_string(_input.cycle) +
          " candidate_analysis_start timeout_seconds=" + monitor_text::decimals(_budget_ms / 1000.0, 2));
    // Set before the page pass, so the time the scan takes counts against the walk: with a budget
    // of 2000 ms, a scan of 1500 ms leaves 500 ms for judging images and searching controls.
    _deadline = Clock::now() + std::chrono::milliseconds(_budget_ms);

    // Every image of every scope in one page pass; the decisions below are made on its data.
    cdp::Json scopes = cdp::Json::array();
    // The scopes travel as locator steps, so the page script can resolve them itself and no
    // separate round trip per scope is needed.
    for (const GenerationScope& scope : _input.scopes) scopes.push_back({{"steps", scope.locator.steps()}});
    const cdp::Json arg = {{"scopes", scopes},
                           {"selectors", list(selectors::ASSISTANT_IMAGE_DESCENDANT_SELECTORS)},
                           {"userSelectors", list(selectors::USER_MESSAGE_SELECTORS)}};
    // Stays null unless the pass succeeds. The loop below then fails its is_array test at once,
    // and _finish still runs and closes the cycle.
    cdp::Json scan;
    try {
        scan = _automation._require_page().locator(":root").evaluate(generation_scripts::image_scan(), arg,
                                                                     _budget_ms);
    } catch (const cdp::TimeoutError&) {
        // A timeout is marked in the result and handled by _finish. Other failures are reported as
        // errors and leave an empty result that does not count as timed out.
        _result.timed_out = true;
    } catch (const std::exception& failure) {
        ChatGptAutomation::_emit_generation_error("candidate_analysis", failure, _input.event_callback);
    }

    // The scan is read by position: its entry n belongs to scope n, and the selectors inside
    // follow the table order.
    for (std::size_t position = 0; position < _input.scopes.size() && scan.is_array(); ++position) {
        // Breaking out of an inner loop leaves that loop alone, so the short circuit and the
        // deadline are tested again at every level of the walk.
        if (_short_circuited) break;
        if (_deadline_passed()) {
            _result.timed_out = true;
            break;
        }
        const GenerationScope& scope = _input.scopes[position];
        const cdp::Json& per_selector = scan.at(position).at("selectors");
        for (std::size_t k = 0; k < selectors::ASSISTANT_IMAGE_DESCENDANT_SELECTORS.size(); ++k) {
            if (_short_circuited) break;
            if (_deadline_passed()) {
                _result.timed_out = true;
                break;
            }
            const std::string selector(selectors::ASSISTANT_IMAGE_DESCENDANT_SELECTORS[k]);
            const cdp::Json& entry = per_selector.at(k);
            // A selector that failed in the page costs its own matches; the remaining selectors of
            // the scope are still examined.
            if (entry.contains("error")) {
                ChatGptAutomation::_emit_generation_error("candidate_analysis",
                                                          std::runtime_error(entry.value("error", "")),
                                                          _input.event_callback);
                continue;
            }
            const cdp::Json& images = entry.at("images");
            const int count = static_cast<int>(images.size());
            _emit("[GENERATION_CANDIDATE] cycle=" + std::to_string(_input.cycle) + " scope=" + scope.name +
                  " selector=" + selector + " image_locator_count_finished count=" + std::to_string(count));
            // Recorded before any image is judged, so the list also names selectors whose images
            // are all rejected later. A selector that matches in several scopes is listed once.
            if (count > 0 && std::find(_result.selectors_found.begin(), _result.selectors_found.end(),
                                       selector) == _result.selectors_found.end())
                _result.selectors_found.push_back(selector);
            // Goes from the last match to the first, so later images in the scope are tried before
            // older ones. With three matches the order is 2, 1, 0, and the current index equals
            // the number of matches still to come.
            for (int index = count - 1; index >= 0; --index) {
                if (_deadline_passed()) {
                    _result.timed_out = true;
                    break;
                }
                _automation._check_stop_required();
                const ImageSlot slot{scope, static_cast<int>(position), selector, index, images.at(index)};
                // This leaves the current selector; whether the rest of the walk ends too depends
                // on _short_circuited or the deadline.
                if (_analyse_image(slot) == Walk::LEAVE_SELECTOR) break;
            }
        }
    }
    _finish();
    return std::move(_result);
}

// An image is new when its source and natural size were not in the snapshot, or when its position
// lies beyond the images counted then. With 3 images before, index 3 is new even if its
// fingerprint is known. The index counts matches of one selector within one scope.
bool CandidateAnalysis::_is_new(const ImageProbe& probe, const std::string& normalized_src, int index) const {
    const std::string fingerprint =
        image_request_fingerprint(normalized_src, probe.natural_width, probe.natural_height);
    const auto& known = _input.before.image_fingerprints;
    return std::find(known.begin(), known.end(), fingerprint) == known.end() ||
           index >= _input.before.total_image_count;
}

// Records a rejection twice: the readable text for the result and the short code for the
// diagnostic line. It needs a probe, which is why an invisible image writes its own line with
// unknown sizes.
void CandidateAnalysis::_reject(int index, const std::string& text, const std::string& reason,
                                const ImageProbe& probe) {
    _result.rejection_reasons.push_back(text);
    _emit(_prefix(index) + " decision=SKIPPED_BEFORE_ACTION_SCAN reason=" + reason +
          " bbox=" + size(probe.bounding_width, probe.bounding_height) +
          " natural=" + size(probe.natural_width, probe.natural_height));
}

// Filters one match in steps: visibility, duplicates, user message, snapshot, readiness. A
// rejected image answers NEXT_IMAGE; only the action search at the end can make the walk leave the
// selector.
CandidateAnalysis::Walk CandidateAnalysis::_analyse_image(const ImageSlot& slot) {
    const int i = slot.index;
    // A missing flag counts as invisible. The test comes before the identity is recorded, so an
    // invisible match does not block a visible match of the same image found through another
    // selector or scope.
    if (!slot.data.value("visible", false)) {
        _result.rejection_reasons.emplace_back("image not visible");
        _emit(_prefix(i) +
              " decision=SKIPPED_BEFORE_ACTION_SCAN reason=visible_false bbox=unknown natural=unknown");
        return Walk::NEXT_IMAGE;
    }
    ImageProbe probe = ImageProbe::from_json(slot.data.value("probe", cdp::Json::object()));
    _emit(_prefix(i) + " bbox_finished bbox=" +
          monitor_text::box(
              {probe.bounding_left, probe.bounding_top, probe.bounding_width, probe.bounding_height}));
    _emit(_prefix(i) + " attributes_finished complete=" + flag(probe.complete) +
          " natural=" + size(probe.natural_width, probe.natural_height));
    // Set for visible images even if they turn out to be duplicates or are rejected below; the
    // monitor uses it for its progress line.
    _result.last_probe = probe;

    const std::string normalized = ChatGptAutomation::_normalize_image_src(probe.source());
    const std::string identity = image_page_identity(probe, normalized);
    const std::string label = slot.label();
    // Scopes overlap, for example the reply lies inside its own parent, and selectors can match
    // the same element. The page identity makes sure the image is judged once, under the place
    // where it was met first.
    if (const auto first = _analysed_images.find(identity); first != _analysed_images.end()) {
        _emit(_prefix(i) + " decision=SKIPPED_DUPLICATE_IMAGE first_locator=" + first->second +
              " duplicate_locator=" + label + " identity=" + identity);
        return Walk::NEXT_IMAGE;
    }
    // Recorded before the judgement, so an image rejected below is not judged again through a
    // later scope or selector in this walk.
    _analysed_images.emplace(identity, label);

    // The photo the user just sent is shown in the conversation too, often at its full
    // natural size: it is never the generated result.
    if (slot.data.value("inUserMessage", false)) {
        _reject(i, "image belongs to the user's own message", "user_message_image", probe);
        return Walk::NEXT_IMAGE;
    }
    // Worked out for all scopes because it feeds the priority, but being old rejects an image only
    // in a scope that requires new ones.
    const bool is_new = _is_new(probe, normalized, i);
    if (slot.scope.require_new && !is_new) {
        _reject(i, "image belongs to pre-request snapshot", "baseline_image", probe);
        return Walk::NEXT_IMAGE;
    }
    // Counted before the readiness checks, so an image that is still loading is included; the
    // monitor reports a count above zero as a placeholder. Rendered sizes are rounded half to
    // even, 512.5 to 512 and 513.5 to 514, so small layout fractions do not usually make a second
    // image.
    _distinct_images.insert(normalized + "|" + std::to_string(probe.natural_width) + "|" +
                            std::to_string(probe.natural_height) + "|" +
                            std::to_string(round_half_even(probe.bounding_width)) + "|" +
                            std::to_string(round_half_even(probe.bounding_height)));

    const std::optional<double> opacity = opacity_value(probe.opacity);
    // All checks are evaluated and each failure is recorded, but the diagnostic names just the
    // first, so the order here decides the reported reason. A natural size of 256x256 passes and
    // 1024x255 fails. Text that is no number fails both opacity checks, since the missing value is
    // read as 0.
    const ReadinessCheck checks[] = {
        {probe.complete, "image resource incomplete", "image_incomplete"},
        {probe.natural_width >= GENERATED_IMAGE_MIN_SIZE && probe.natural_height >= GENERATED_IMAGE_MIN_SIZE,
         "natural size below minimum", "natural_size_below_minimum"},
        {probe.bounding_width > 0 && probe.bounding_height > 0, "image bounding box has no area",
         "bbox_below_minimum"},
        {!probe.source().empty(), "image source missing", "source_missing"},
        {probe.visibility != "hidden", "image visibility hidden", "visibility_hidden"},
        {opacity.value_or(0.0) > 0, "image opacity is zero", "opacity_zero"},
        {opacity.has_value(), "image opacity is invalid", "opacity_invalid"},
    };
    const char* first_failure = nullptr;
    for (const ReadinessCheck& check : checks) {
        if (check.passed) continue;
        _result.rejection_reasons.emplace_back(check.rejection);
        if (!first_failure) first_failure = check.reason;
    }
    if (first_failure) {
        _emit(_prefix(i) + " decision=SKIPPED_BEFORE_ACTION_SCAN reason=" + first_failure +
              " bbox=" + size(probe.bounding_width, probe.bounding_height) +
              " natural=" + size(probe.natural_width, probe.natural_height));
        return Walk::NEXT_IMAGE;
    }

    // Set before the control is searched, so that a later timeout can still tell _finish that a
    // usable image was waiting.
    _result.valid_image_seen = true;
    const cdp::Locator image = slot.image();
    const auto state =
        _automation._prepare_generated_image_for_action(image, identity, _input.event_callback);
    // A box with area from the preparation replaces the scanned one, so that the priority,
    // signature and spatial identity built next describe the image where it stands now. Otherwise
    // the scanned box is kept.
    if (state && state->box.width > 0 && state->box.height > 0) {
        probe.bounding_left = state->box.x;
        probe.bounding_top = state->box.y;
        probe.bounding_width = state->box.width;
        probe.bounding_height = state->box.height;
    }
    // Starts as a record without an action; _search_action later sets the first priority field to
    // 0 if a control is accepted.
    ImageCandidateRecord record{
        image_candidate_priority(false, is_new, slot.scope.name, probe, slot.scope_position, i),
        slot.scope.name,
        slot.selector,
        i,
        probe,
        slot.scope.locator,
        image,
        image.locator("xpath=.."),
        std::nullopt,
        std::nullopt,
        image_signature(probe),
        spatial_identity(slot.scope.name, i, probe.bounding_left, probe.bounding_top),
    };
    auto& preserved = _automation._preserved_generated_image_candidate;
    // Keeps the best image met so far, across cycles too, and does so before the search, so the
    // image survives a search that times out. On equal priority the earlier one stays. The
    // identity must change together with the record because the monitor's pending path uses them
    // as a pair.
    if (!preserved || record.priority < preserved->priority) {
        preserved = record;
        _automation._preserved_generated_image_dom_identity = identity;
    }
    return _search_action(slot, std::move(record), identity);
}

// Looks for the image's control with the batch scan, or with the region scan where the batch is
// not supported. A valid explicit control is registered and ends the walk. Without one the record
// still joins the candidates, unless the search timed out, so the monitor can judge the image by
// its own stability.
CandidateAnalysis::Walk CandidateAnalysis::_search_action(const ImageSlot& slot, ImageCandidateRecord record,
                                                          const std::string& identity) {
    const int i = slot.index;
    const AutomationSettings& settings = _automation._settings;
    const std::string bbox = size(record.probe.bounding_width, record.probe.bounding_height);
    const std::string natural = size(record.probe.natural_width, record.probe.natural_height);
    _emit(_prefix(i) + " connected_action_start");
    _emit(_prefix(i) + " action_candidate_scan_start");
    // Anticipates the count the monitor will reach in _judge if this image wins: with 2 earlier
    // matching cycles and the same signature it is 3, with a different signature it is 1.
    const int predicted = image_signatures_match(record.signature, _input.previous_image_signature)
                              ? _input.image_stable_count + 1
                              : 1;
    bool ready = false;
    bool supported = false;
    std::optional<ClassifiedImageTriggerCandidate> control;
    ImageActionBatchScan batch;
    std::size_t rows = 0;
    const auto emitter = [this](const std::string& line) { _emit(line); };
    // The search ends at the nearer of the two limits: with 400 ms left of the analysis and 1000
    // ms allowed per image, it gets 400 ms.
    const GenerationCandidateBudget budget(
        std::min(_deadline, Clock::now() + std::chrono::milliseconds(_image_budget_ms)), _image_budget_ms,
        _input.cycle, i, emitter, settings.should_stop);

    // Marks the image as waiting for its control. The bounded count of waiting cycles advances
    // only for a supported batch scan on a ready image; otherwise the answer is CONTINUE, so time
    // spent generating does not use up the limit. The variables are captured by reference and read
    // at the moment of the call.
    const auto record_pending = [&](bool timed_out) {
        _result.action_pending = true;
        _result.bounded_action_pending = supported && ready;
        if (!_result.bounded_action_pending) return GenerationActionPendingDecision::CONTINUE;
        return _automation._record_generation_action_pending(identity, timed_out, batch.scan_signature,
                                                             _input.event_callback);
    };
    try {
        batch = _automation._find_generated_image_action_batch(record.image, identity, _input.event_callback);
        supported = batch.supported;
        if (supported) {
            control = batch.candidate;
            // The extra busy pass is spent only once the image would reach its required stable
            // count. Ready therefore means both stable and not busy.
            if (predicted >= settings.generation_image_stable_checks)
                ready = !current_busy_signals(_input.scopes).busy();
        } else {
            const BoundedGenerationLocator bounded(record.image, budget, slot.label());
            RoiScanResult roi = _automation._find_image_action_with_roi_fallback(
                bounded, record.box(), budget, _input.cycle, i, _input.event_callback);
            control = std::move(roi.candidate);
            rows = roi.rows.size();
        }
    } catch (const GenerationCandidateCancelled&) {
        throw StopRequested();
    } catch (const GenerationCandidateTimeout& timeout) {
        _emit("[GENERATION_CANDIDATE_TIMEOUT] cycle=" + std::to_string(_input.cycle) +
              " image_index=" + std::to_string(i) + " stage=" + timeout.stage() +
              " timeout_seconds=" + monitor_text::decimals(timeout.timeout_ms() / 1000.0, 2));
        // The timed-out image is not added to this cycle's candidates. It remains available
        // through the preserved image candidate that _analyse_image stored.
        _result.rejection_reasons.push_back("candidate timeout at " + timeout.stage());
        const auto decision = record_pending(true);
        _emit(_prefix(i) + " decision=VALID_IMAGE_ACTION_PENDING reason=action_finder_timeout bbox=" + bbox +
              " natural=" + natural);
        if (_deadline_passed()) _result.timed_out = true;
        // With a supported batch the whole walk ends here; without one only this selector is left,
        // and the others continue if time remains.
        _short_circuited = supported;
        if (decision == GenerationActionPendingDecision::TERMINAL_FAILURE)
            _automation._raise_generated_image_action_not_found(identity, _input.event_callback);
        return Walk::LEAVE_SELECTOR;
    }
    _emit(_prefix(i) + " action_candidate_scan_finished count=" + std::to_string(rows));
    _emit(_prefix(i) + " connected_action_finished count=" + std::string(control ? "1" : "0"));

    if (!control) {
        const auto decision = record_pending(batch.timed_out);
        _emit(_prefix(i) + " decision=VALID_IMAGE_ACTION_PENDING reason=action_not_found bbox=" + bbox +
              " natural=" + natural);
        _short_circuited = supported;
        // A recovery grant is used up here without a scan, so the image's next limit is terminal.
        if (decision == GenerationActionPendingDecision::TERMINAL_FAILURE)
            _automation._raise_generated_image_action_not_found(identity, _input.event_callback);
    } else {
        // A control that was found must still pass validation before anything is stored about it.
        const ActionValidation verdict =
            _automation._validate_generated_image_action(&*control, "before_preserve", _input.event_callback);
        if (!verdict.valid) {
            _emit("[GENERATION_ACTION] cycle=" + std::to_string(_input.cycle) + " decision=REJECTED reason=" +
                  verdict.reason + " aria=" + cut_text(control->aria_label, 80) + " data_testid=" +
                  cut_text(control->data_testid, 80) + " bbox=" + monitor_text::box(control->box));
            // Dropping the control lets the record continue as an image without an action. The
            // pending decision is not used here, so a rejected control does not raise the terminal
            // failure in this cycle.
            control.reset();
            record_pending(batch.timed_out);
            _short_circuited = supported;
        }
    }

    // Reaching this step sends the next cycle to the monitor's pending path instead of a fresh
    // page scan. With a supported batch the step is therefore held back until the image is stable
    // and the page is no longer busy.
    if (_automation._generation_workflow_step < GenerationWorkflowStep::GENERATED_IMAGE_FOUND &&
        (!supported || ready))
        _automation._set_generation_workflow_step(GenerationWorkflowStep::GENERATED_IMAGE_FOUND,
                                                  "generated_image_candidate_found", _input.event_callback);

    if (control) {
        // The control moves the record ahead of images without one. Its locator is copied first,
        // because the next assignment but one moves the control away.
        std::get<0>(record.priority) = 0;
        record.action_locator = control->locator;
        record.action_candidate = std::move(control);
    }
    if (record.has_explicit_action()) {
        const int registering = _register_action(slot, record, identity);
        if (_deadline_passed()) _result.timed_out = true;
        // Set even if the control was already registered, since one explicit control is enough for
        // the cycle.
        _short_circuited = true;
        _emit("[GENERATION_ACTION] cycle=" + std::to_string(_input.cycle) +
              " decision=SHORT_CIRCUIT_AFTER_ACTION_FOUND identity=" + record.action_candidate->identity +
              " action_type=" + record.action_candidate->action_type +
              " first_image_index=" + std::to_string(registering) +
              " remaining_candidates_skipped=" + std::to_string(std::max(0, i)));
        return Walk::LEAVE_SELECTOR;
    }
    _result.candidates.push_back(std::move(record));
    if (!_short_circuited) return Walk::NEXT_IMAGE;
    _emit("[GENERATION_ACTION] cycle=" + std::to_string(_input.cycle) +
          " decision=SHORT_CIRCUIT_AFTER_ACTION_PENDING image_identity=" + identity +
          " remaining_candidates_skipped=" + std::to_string(std::max(0, i)));
    return Walk::LEAVE_SELECTOR;
}

// Stores a control once per action identity and returns the index of the image it was first
// registered with. A second image leading to the same control changes nothing and gets that
// earlier index back.
int CandidateAnalysis::_register_action(const ImageSlot& slot, ImageCandidateRecord& record,
                                        const std::string& identity) {
    const ClassifiedImageTriggerCandidate& action = *record.action_candidate;
    const int i = slot.index;
    if (const auto first = _registered_actions.find(action.identity); first != _registered_actions.end()) {
        _emit("[GENERATION_ACTION] cycle=" + std::to_string(_input.cycle) +
              " decision=SKIPPED_DUPLICATE_ACTION identity=" + action.identity + " first_image_index=" +
              std::to_string(first->second) + " duplicate_image_index=" + std::to_string(i));
        return first->second;
    }
    _registered_actions.emplace(action.identity, i);
    // Refreshed before it is copied, so the registered record, the automation's preserved
    // candidate and the entry in the result all carry the same reading.
    refresh_candidate_probe(record);
    _registered = record;
    _automation._preserved_generation_candidate = record;

    // Held as found; the action comparison is the completion analysis's to start, and the
    // link is the scope's rule rather than taken for granted.
    const std::optional<std::string> previous_signature = _automation._generation_previous_action_signature;
    const int previous_count = _automation._generation_action_stable_count;
    _automation._preserve_generation_action(identity, i, action, "", "share_action_found",
                                            _input.event_callback);
    // Both values return to what they were before the call, so _judge compares this sighting with
    // the previous cycle's and counts it once.
    _automation._generation_previous_action_signature = previous_signature;
    _automation._generation_action_stable_count = previous_count;
    _automation._preserved_share_action.structurally_linked =
        _candidate_has_structural_image_relation(&action);

    _result.candidates.push_back(record);
    // Clears a pending mark that an earlier image of the same walk may have left, because a
    // control is now in hand.
    _result.action_pending = false;
    _result.waiting_for_action_stability = true;
    _emit("[GENERATION_ACTION] cycle=" + std::to_string(_input.cycle) + " decision=REGISTERED identity=" +
          action.identity + " action_type=" + action.action_type + " first_image_index=" + std::to_string(i) +
          " image_identity=" + identity + " action_bbox=" + monitor_text::box(action.box));
    return i;
}

// Closes the walk. Without a timeout the candidates stay as collected. With one, a registered
// control is all that is kept; if there is none, the candidates are dropped.
void CandidateAnalysis::_finish() {
    _result.distinct_image_count = static_cast<int>(_distinct_images.size());
    const std::string cycle = std::to_string(_input.cycle);
    if (_result.timed_out) {
        _emit("[GENERATION_CANDIDATE_TIMEOUT] cycle=" + cycle +
              " image_index=-1 stage=candidate_analysis timeout_seconds=" +
              monitor_text::decimals(_budget_ms / 1000.0, 2));
        _result.rejection_reasons.emplace_back("candidate analysis timeout");
        if (_registered) {
            // Reduces the result to the registered record, so the control's stability can still be
            // judged although the walk was cut short.
            _result.candidates = {*_registered};
            _result.action_pending = false;
            _result.waiting_for_action_stability = true;
            _emit("[GENERATION_ACTION] cycle=" + cycle +
                  " decision=PRESERVED_AFTER_CANDIDATE_ANALYSIS_TIMEOUT identity=" +
                  _registered->action_candidate->identity +
                  " action_type=" + _registered->action_candidate->action_type +
                  " first_image_index=" + std::to_string(_registered->index));
        } else {
            // A partial walk must not decide the winner. A usable image is reported as pending
            // instead, and the empty list makes the monitor start its image stability count again.
            if (_result.valid_image_seen) _result.action_pending = true;
            _result.candidates.clear();
        }
    }
    _emit("[GENERATION_INSPECT] poll cycle=" + cycle + " candidate_analysis_finished");
}

}  // namespace morvane
