// The poll loop: each cycle resumes from what earlier cycles hold (a pending image, a
// held control) or scans the page afresh, then judges the candidates.

#include "chatgpt_automation/generation/generation_monitor.h"

#include <algorithm>
#include <set>

#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/generation/monitor_text.h"
#include "chatgpt_automation/log_stages.h"
#include "logger/logger.h"
#include "selectors/selectors.h"

namespace morvane {

namespace {

using stages::DETECTION_STAGE;

using monitor_text::flag;

// An unchanged progress record is logged again only after this long; a changed one is logged at
// once.
constexpr auto PROGRESS_REPEAT = std::chrono::seconds(10);
// Bounds the box read in _judge, which runs inside a poll cycle. A read that yields no box leaves
// the control without a signature and sets its stability count to 0.
constexpr int ACTION_BOX_READ_TIMEOUT_MS = 1000;

// Gives "[a, b]" for two items and "[]" for none. A text longer than the opening bracket means an
// item has been written, so a separator is due.
std::string join(const std::vector<std::string>& items) {
    std::string text = "[";
    for (const std::string& item : items) text += (text.size() > 1 ? ", " : "") + item;
    return text + "]";
}

std::string count_of(int count, int required) {
    return std::to_string(count) + "/" + std::to_string(required);
}

}  // namespace

// The clock runs from the caller's start time when one is given, so time already spent counts:
// started 20 s ago with a 300 s timeout, the loop has 280 s left. _deadline is computed from
// _start, and members are initialised in declaration order, so _start has to be declared first.
// The page image count starts from the snapshot's total when that is positive, else from its page
// count.
GenerationPollLoop::GenerationPollLoop(ChatGptAutomation& automation, const MessageSnapshot& before,
                                       std::optional<Clock::time_point> started_monotonic,
                                       const EventCallback& event_callback, int recheck_count)
    : _automation(automation),
      _before(before),
      _event_callback(event_callback),
      _recheck_count(recheck_count),
      _start(started_monotonic.value_or(Clock::now())),
      _deadline(_start + std::chrono::milliseconds(automation._settings.image_timeout_ms)),
      _assistant_count(before.assistant_message_count),
      _page_image_count(before.total_image_count > 0 ? before.total_image_count : before.page_image_count),
      _page_changes(automation.page()),
      _text_reply(std::chrono::milliseconds(automation._settings.text_reply_settle_ms)) {}

void GenerationPollLoop::_emit(const std::string& line) const {
    ChatGptAutomation::_emit_generation_diagnostic(line, _event_callback);
}

// Carries the named events of the monitor, while diagnostic lines go through _emit. Without a
// callback the event is dropped.
void GenerationPollLoop::_send(const std::string& event_type, const std::string& message) const {
    // Not guarded: a callback that throws ends the monitor.
    if (_event_callback) _event_callback(event_type, message);
}

// Each cycle takes one of three ways in, chosen by the workflow step: search for the control of a
// remembered image, check a held control, or scan the page. The loop ends with a detection, with
// an exception from one of the calls, or at the deadline.
ImageDetection GenerationPollLoop::run() {
    const int poll_ms = _automation._settings.generation_image_poll_interval_ms;
    // The deadline is tested only between cycles, so a cycle begun just before it still runs to
    // its end and may return a detection.
    while (Clock::now() < _deadline) {
        _automation._check_stop_required();
        const std::string cycle = std::to_string(_cycle);
        const GenerationWorkflowStep resumed = _automation._generation_workflow_step;
        _emit("[STATE_RESUME] cycle=" + cycle + " step=" + std::to_string(static_cast<int>(resumed)) +
              " state=" + std::string(to_string(resumed)));
        // The step is read again after this call instead of reusing resumed. The two resuming
        // branches below can only be taken if this call leaves a further step standing.
        _automation._set_generation_workflow_step(GenerationWorkflowStep::GENERATION_STARTED,
                                                  "generation_monitor_entered", _event_callback);
        _emit("[GENERATION_HEARTBEAT] poll cycle=" + cycle + " inspect_start");
        _emit("[GENERATION_INSPECT] poll cycle=" + cycle +
              " page_available=" + flag(_automation._page_usable()));

        const GenerationWorkflowStep step = _automation._generation_workflow_step;
        // These three describe the current cycle only and are set again by the path taken. Without
        // the reset, a look planned by an earlier cycle would still shape the next wait.
        _confirming_look = false;
        _look_due.reset();
        _text_reply_followed = false;
        CycleEnd end = CycleEnd::SCAN;
        if (step == GenerationWorkflowStep::GENERATED_IMAGE_FOUND)
            end = _pending_path();
        else if (step >= GenerationWorkflowStep::SHARE_ACTION_FOUND)
            end = _preserved_path();
        // The two resuming paths also return SCAN when they have nothing left to hold on to, so
        // the page is scanned within the same cycle instead of after another wait.
        if (end == CycleEnd::SCAN) end = _page_scan();
        // Whatever returns COMPLETED must have filled _detection first, since it is dereferenced
        // here. Both places that do so, _preserved_path and _judge by way of _page_scan, build it
        // before they return.
        if (end == CycleEnd::COMPLETED) {
            _write_completion_diagnostics();
            return *_detection;
        }
        // The settle time of a text reply has to pass over consecutive cycles that follow it. A
        // cycle that saw an image or a busy page, or that never scanned, makes it start over.
        if (!_text_reply_followed) _text_reply.reset();
        _wait_for_next_cycle(poll_ms);
    }
    // No return follows this call, so it has to leave by an exception.
    _time_out();
}

// Watches whether the latest reply is settling as plain text. It is called only from a page scan
// with no candidate, no valid image seen, no pending action and no busy signal, and it reads the
// scopes that scan has just stored.
void GenerationPollLoop::_follow_text_reply() {
    // Set before the early return as well, so that run leaves the timer to this method for the
    // current cycle.
    _text_reply_followed = true;
    const auto reply =
        std::find_if(_scope_facts.scopes.begin(), _scope_facts.scopes.end(),
                     [](const GenerationScope& scope) { return scope.name == "latest_assistant"; });
    // Without a new reply there is no text to time, and time gathered for an earlier look must not
    // count for a later reply.
    if (reply == _scope_facts.scopes.end()) {
        _text_reply.reset();
        return;
    }
    if (_text_reply.observe(read_text_reply(reply->locator), Clock::now())) _text_reply_without_image();
    // Plans a look for the moment the timer names, so that the end of the settle time need not
    // wait for a full poll interval.
    _look_due = _text_reply.due();
}

// Plans the next look for an image or control that is present but not yet approved. The first
// sighting must be marked before the call, because the end of the grace is counted from it.
void GenerationPollLoop::_await_confirming_look(bool busy, bool grace_met) {
    // A busy page is looked at again when it changes (its busy signals going are a change).
    _confirming_look = !busy;
    // First seen at 100 s with a grace of 5 s, the look falls due at 105 s. Once the grace is met,
    // no due time is set here.
    if (!grace_met)
        _look_due = *_automation._generation_first_seen_monotonic +
                    std::chrono::milliseconds(_automation._settings.generation_completion_grace_ms);
}

// Hands this cycle's findings to the wait and takes the next cycle number from it. The plan is a
// local passed by address, so it is valid only during that call.
void GenerationPollLoop::_wait_for_next_cycle(int poll_ms) {
    const AutomationSettings& settings = _automation._settings;
    WakePlan plan;
    plan.look_ended = Clock::now();
    // Looks are spaced by the shorter of the two intervals: with a stability interval of 500 ms
    // and a poll interval of 2000 ms the spacing is 500 ms, and it can't exceed the poll interval.
    plan.spacing = std::chrono::milliseconds(std::min(settings.image_stable_check_interval_ms, poll_ms));
    plan.confirming_look = _confirming_look;
    plan.due = _look_due;
    // If the watch cannot be armed, the wait gets a null pointer in its place and has no page
    // changes to go by.
    const bool watched = _page_changes.arm();
    _cycle = _automation._wait_for_next_generation_poll(_cycle, poll_ms, _event_callback,
                                                        watched ? &_page_changes : nullptr, &plan);
}

// Resumes with an image that is known but has no held control. It searches around that image first
// and may then fall back on a direct share scan. A control found here only gets held, and WAIT
// leaves the counting to _preserved_path in later cycles; SCAN means the page has to be read
// afresh.
GenerationPollLoop::CycleEnd GenerationPollLoop::_pending_path() {
    ChatGptAutomation& a = _automation;
    // Taken by value, so the image stays usable below even if one of the calls changes the
    // automation's own record.
    const std::optional<ImageCandidateRecord> preserved = a._preserved_generated_image_candidate;
    // Needs preserved to hold a value. The control is handed to the automation and also written
    // into a copy of the image record, because _preserved_path gives up the hold unless it finds
    // that record as well.
    const auto hold = [&](const ClassifiedImageTriggerCandidate& control, const std::string& identity,
                          const std::string& fallback, std::string_view reason, bool clear_pending) {
        a._preserve_generation_action(identity, preserved->index, control, fallback, reason, _event_callback,
                                      clear_pending);
        ImageCandidateRecord held = *preserved;
        // The first element weighs most when priorities are compared, and lower values sort first
        // in _judge, so 0 places a record with a control ahead of higher values.
        std::get<0>(held.priority) = 0;
        held.action_locator = control.locator;
        held.action_candidate = control;
        a._preserved_generation_candidate = std::move(held);
        _ever_held_action = true;
        // The held control is confirmed by the next, separate look.
        _confirming_look = true;
        _send("IMAGE_ACTION_FOUND_WAITING_FOR_STABILITY", control.action_type + ":" + control.identity);
    };
    // Only reports. The control is not kept, and the flow goes on to the pending limits as if none
    // had been found.
    const auto rejected = [&](const ClassifiedImageTriggerCandidate& control, const std::string& reason) {
        _emit("[GENERATION_ACTION] cycle=" + std::to_string(_cycle) + " decision=REJECTED reason=" + reason +
              " aria=" + cut_text(control.aria_label, 80) + " data_testid=" +
              cut_text(control.data_testid, 80) + " bbox=" + monitor_text::box(control.box));
    };

    if (preserved) {
        // The DOM identity is preferred and the spatial one stands in when it is empty. The result
        // keys the pending state of this image, so attempts add up only while it stays the same
        // from cycle to cycle.
        const std::string identity = a._preserved_generated_image_dom_identity.empty()
                                         ? preserved->spatial_identity
                                         : a._preserved_generated_image_dom_identity;
        a._prepare_generated_image_for_action(preserved->image, identity, _event_callback);
        const ImageActionBatchScan batch =
            a._find_generated_image_action_batch(preserved->image, identity, _event_callback);
        if (batch.candidate) {
            // A found control is not held until it passes validation; a failing one is reported
            // with the verdict's reason.
            const ActionValidation verdict = a._validate_generated_image_action(
                &*batch.candidate, "pending_image_batch", _event_callback, true);
            if (verdict.valid) {
                hold(*batch.candidate, identity, "", "recovered_image_action_found", true);
                _emit("[SHORT_CIRCUIT_AFTER_RECOVERED_IMAGE_ACTION_FOUND]");
                return CycleEnd::WAIT;
            }
            rejected(*batch.candidate, verdict.reason);
        }
        // The pending limits count poll intervals: a look the page woke early uses none up.
        const Clock::time_point now = Clock::now();
        // With a poll interval of 2000 ms and looks at 0, 700, 1400 and 2100 ms, only those at 0
        // and 2100 are recorded as pending attempts. The first look counts because no earlier time
        // is stored.
        if (batch.supported && _last_pending_poll &&
            now - *_last_pending_poll <
                std::chrono::milliseconds(a._settings.generation_image_poll_interval_ms)) {
            _emit("[GENERATION_POLL] cycle=" + std::to_string(_cycle) +
                  " result=STABILIZING reason=valid_generated_image_action_pending");
            return CycleEnd::WAIT;
        }
        // An unsupported batch uses up no attempt and falls through to the direct share scan.
        if (batch.supported) {
            _last_pending_poll = now;
            // The pending record decides whether to keep waiting, search one last time or give up.
            // The raising branches have no break or return behind them, so they depend on the
            // raise leaving by an exception.
            switch (a._record_generation_action_pending(identity, batch.timed_out, batch.scan_signature,
                                                        _event_callback)) {
                // The last attempt repeats preparation, scan and validation. A valid control is
                // held like any other; otherwise the scan's signature is stored first, so it is
                // already in the pending state when the error is raised.
                case GenerationActionPendingDecision::RECOVERY_SCAN: {
                    a._prepare_generated_image_for_action(preserved->image, identity, _event_callback);
                    const ImageActionBatchScan recovery =
                        a._find_generated_image_action_batch(preserved->image, identity, _event_callback);
                    if (recovery.candidate &&
                        a._validate_generated_image_action(&*recovery.candidate, "bounded_recovery_scan",
                                                           _event_callback, true)
                            .valid) {
                        hold(*recovery.candidate, identity, "", "bounded_recovery_action_found", true);
                        return CycleEnd::WAIT;
                    }
                    a._generation_action_pending_states[identity].last_scan_signature =
                        recovery.scan_signature;
                    a._raise_generated_image_action_not_found(identity, _event_callback);
                }
                case GenerationActionPendingDecision::TERMINAL_FAILURE:
                    a._raise_generated_image_action_not_found(identity, _event_callback);
                case GenerationActionPendingDecision::CONTINUE:
                    _emit("[GENERATION_POLL] cycle=" + std::to_string(_cycle) +
                          " result=STABILIZING reason=valid_generated_image_action_pending");
                    return CycleEnd::WAIT;
            }
        }
    }

    // Reached only when no image is remembered or the batch scan was unsupported, since a
    // supported batch has returned or raised by now.
    DirectShareScan direct = a._direct_share_action_scan(_cycle, _event_callback);
    // An unknown answer neither proves nor rules out a control, so the cycle waits and changes no
    // state.
    if (direct.status == DirectShareScan::Status::UNKNOWN) return CycleEnd::WAIT;
    if (direct.status == DirectShareScan::Status::FOUND && direct.candidate) {
        const ActionValidation verdict =
            a._validate_generated_image_action(&*direct.candidate, "before_direct_preserve", _event_callback);
        if (!verdict.valid) {
            _emit("[DIRECT_SHARE_REJECT] reason=" + verdict.reason +
                  " aria=" + cut_text(direct.candidate->aria_label, 80) +
                  " data_testid=" + cut_text(direct.candidate->data_testid, 80) +
                  " bbox=" + monitor_text::box(direct.candidate->box));
            // Lowering the status sends a rejected control to the page scan, just as if none had
            // been found.
            direct.status = DirectShareScan::Status::NONE;
        }
    }
    if (direct.status != DirectShareScan::Status::FOUND || !direct.candidate) return CycleEnd::SCAN;
    // A share control without a remembered image can't be tied to a result, and hold would
    // dereference an empty record.
    if (!preserved) {
        _emit("[DIRECT_SHARE_SCAN] available=unknown reason=preserved_generated_image_missing");
        return CycleEnd::WAIT;
    }
    // Set before hold, which copies the control into the record and puts its type into the event
    // text.
    direct.candidate->action_type = "share";
    const std::string identity = a._preserved_generated_image_dom_identity.empty()
                                     ? preserved->spatial_identity
                                     : a._preserved_generated_image_dom_identity;
    // Unlike the two batch cases, this passes the scan's fallback selector and leaves the pending
    // state uncleared.
    hold(*direct.candidate, identity, direct.fallback_selector, "direct_share_action_found", false);
    _emit("[SHORT_CIRCUIT_AFTER_DIRECT_SHARE_FOUND]");
    return CycleEnd::WAIT;
}

// Checks the held control again and counts how long it stays the same, without scanning for
// images. It completes once the control is confirmed and the grace is over, and returns to
// scanning when the control, its image record or its box is gone.
GenerationPollLoop::CycleEnd GenerationPollLoop::_preserved_path() {
    ChatGptAutomation& a = _automation;
    a._generation_diagnostic_stage = "preserved_share_action_check";
    a._raise_page_errors(&_before, true);
    PreservedShareAction& held = a._preserved_share_action;
    // Three answers are possible: available, not available, and unknown when the check gives no
    // result. With nothing held the answer is false and the page is not asked.
    const std::optional<bool> available =
        held.held() ? a._preserved_share_action_is_available(_event_callback) : std::optional<bool>(false);
    _emit("[STATE_CHECK] using_preserved_share_action=true available=" +
          std::string(available ? flag(*available) : "unknown") + " identity=" + held.identity);
    // An unknown answer keeps the hold and leaves the stability count as it was, so one failed
    // check neither loses the control nor confirms it.
    if (!available) {
        _emit("[GENERATION_POLL] cycle=" + std::to_string(_cycle) +
              " result=STABILIZING reason=preserved_action_check_error");
        return CycleEnd::WAIT;
    }
    const std::optional<ImageCandidateRecord> record = a._preserved_generation_candidate;
    // All three are needed below: the record becomes the detection, and the box goes into the
    // signature. The step goes back to GENERATED_IMAGE_FOUND, so unless this cycle's scan moves
    // it, the next cycle enters _pending_path.
    if (!*available || !record || !held.bbox) {
        // The rollback comes before the clearing because held refers to the automation's own
        // object, and its invalid_reason picks the reason reported here.
        a._rollback_generation_workflow_step(
            GenerationWorkflowStep::GENERATED_IMAGE_FOUND,
            held.invalid_reason.empty() ? "preserved_action_missing" : "preserved_action_invalid",
            _event_callback);
        a._clear_preserved_share_action();
        return CycleEnd::SCAN;
    }

    // Fills in from the record what a page scan would have gathered, as later logs and diagnostics
    // read these members. The counts are raised to at least 1 because one image is known.
    _last_probe = record->probe;
    _region_identity = record->spatial_identity;
    if (std::find(_selectors_found.begin(), _selectors_found.end(), record->image_selector) ==
        _selectors_found.end())
        _selectors_found.push_back(record->image_selector);
    _distinct_image_count = std::max(1, _distinct_image_count);
    _assistant_image_count = std::max(1, _assistant_image_count);
    _action_found_last_cycle = true;
    _placeholder_detected = true;
    _ever_held_action = true;
    // The grace test below dereferences this time, so it must be set by then, even if no scan
    // marked it.
    if (!a._generation_first_seen_monotonic) _mark_first_sighting();

    // The signature joins identity and box, so a control whose box gives another signature starts
    // again at 1. With two checks required, looks A, A confirm on the second, while A, B, B
    // confirm on the third.
    const std::string signature = action_signature(held.identity, *held.bbox);
    const int required = a._settings.generation_action_button_stable_checks;
    const int count =
        a._generation_previous_action_signature == signature ? a._generation_action_stable_count + 1 : 1;
    // The signature and count live in the automation and are shared with _judge, so a look counted
    // there is carried on here if the signature is the same.
    a._generation_previous_action_signature = signature;
    a._generation_action_stable_count = count;
    held.last_action_identity = held.identity;
    held.last_action_bbox = held.bbox;
    held.last_action_selector = held.selector;
    held.action_stable_count = count;
    if (count >= required)
        a._set_generation_workflow_step(GenerationWorkflowStep::SHARE_ACTION_CONFIRMED, "share_action_stable",
                                        _event_callback);

    // The held image's scope under a name neither busy scan examines: this path rests on
    // the confirmed control and the grace alone, as the scanning path's busy test came first.
    const BusySignals busy = current_busy_signals({{"preserved_image_scope", record->scope, false}});
    const bool grace_met = Clock::now() - *a._generation_first_seen_monotonic >=
                           std::chrono::milliseconds(a._settings.generation_completion_grace_ms);
    // This path adds to two histories and _judge to seven, so entries at the same index of
    // different histories need not come from the same look.
    _histories.action_button.push_back(true);
    _histories.generation_indicator.push_back(busy.busy());
    _send(count < required ? "IMAGE_ACTION_FOUND_WAITING_FOR_STABILITY" : "IMAGE_ACTION_STABILITY_CONFIRMED",
          held.type + ":" + held.identity);

    // The workflow step is tested here and not this look's count. Image stability and a ready
    // message input play no part on this path.
    if (a._generation_workflow_step >= GenerationWorkflowStep::SHARE_ACTION_CONFIRMED && !busy.busy() &&
        grace_met) {
        _completion_reason = "ACTION_BUTTON_STABLE";
        logging::info(
            "GENERATION_POLL: placeholder=false spinner=" + flag(busy.loading.spinner) +
                " skeleton=" + flag(busy.loading.skeleton) + " aria_busy=" + flag(busy.loading.aria_busy) +
                " generation_indicator=" + flag(busy.generation_indicator) +
                " images=" + std::to_string(_distinct_image_count) + " completed_candidates=1 image_stable=" +
                count_of(_image_stable_count, a._settings.generation_image_stable_checks) +
                " action_stable=" + count_of(count, required) +
                " decision=COMPLETED_APPROVED reason=" + _completion_reason,
            DETECTION_STAGE);
        // The record may be several cycles old, so a copy is read again just before the detection
        // is built from it.
        ImageCandidateRecord winner = *record;
        refresh_candidate_probe(winner);
        _detection = _build_detection(winner, count);
        _send("IMAGE_COMPLETED", "COMPLETED");
        _emit("[GENERATION_HEARTBEAT] poll cycle=" + std::to_string(_cycle) + " result=COMPLETED");
        return CycleEnd::COMPLETED;
    }
    _await_confirming_look(busy.busy(), grace_met);
    _emit("[GENERATION_POLL] cycle=" + std::to_string(_cycle) + " result=STABILIZING reason=" +
          (count < required ? "action_found_waiting_for_stability"
                            : "action_confirmed_waiting_for_completion") +
          " action_identity=" + held.identity + " action_type=" + held.type +
          " action_stability=" + count_of(count, required));
    return CycleEnd::WAIT;
}

// Lists the places to search in this cycle, the reply and its surroundings first. A failed read
// inside one of the guarded blocks costs only what that block would still have added, and the
// page-wide scope is added whatever they found.
GenerationPollLoop::ScopeFacts GenerationPollLoop::_build_scopes() {
    ScopeFacts facts;
    cdp::Page& page = _automation._require_page();
    const std::string cycle = std::to_string(_cycle);
    const auto locator_scan_error = [&](const std::exception& failure) {
        ChatGptAutomation::_emit_generation_error("locator_scan", failure, _event_callback);
    };
    try {
        const auto selector = selectors::find_first_visible_selector(page, "ASSISTANT_MESSAGE_SELECTORS",
                                                                     selectors::ASSISTANT_MESSAGE_SELECTORS);
        if (selector) {
            _emit("[GENERATION_CANDIDATE] cycle=" + cycle + " assistant_locator_count_start");
            // Updated only when a message selector is visible; otherwise the count from an earlier
            // cycle or the snapshot stays.
            _assistant_count = page.locator(*selector).count();
            _emit("[GENERATION_CANDIDATE] cycle=" + cycle +
                  " assistant_locator_count_finished count=" + std::to_string(_assistant_count));
            // Only a count above the snapshot proves a new reply. With 3 messages before sending
            // and 3 now, the last one is old and must not be searched; with 4, last() is the new
            // reply.
            if (_assistant_count > _before.assistant_message_count) {
                facts.latest_response_found = true;
                facts.latest_response_selector = *selector;
                const cdp::Locator reply = page.locator(*selector).last();
                facts.scopes.push_back({"latest_assistant", reply, false});
                // Parent and sibling are read in separate guarded blocks, so a failure in one
                // doesn't cost the other or the reply scope already listed.
                try {
                    const cdp::Locator parent = reply.locator("xpath=..");
                    if (parent.count() > 0) {
                        facts.response_container_found = true;
                        facts.scopes.push_back({"response_parent", parent, false});
                    }
                } catch (const std::exception& failure) {
                    locator_scan_error(failure);
                }
                try {
                    // Takes just the nearest following element, not all later siblings.
                    const cdp::Locator sibling = reply.locator("xpath=following-sibling::*[1]");
                    if (sibling.count() > 0) facts.scopes.push_back({"response_sibling", sibling, false});
                } catch (const std::exception& failure) {
                    locator_scan_error(failure);
                }
            }
        }
    } catch (const std::exception& failure) {
        locator_scan_error(failure);
    }
    // The root also covers images from before the message was sent, so this scope alone demands
    // new ones.
    facts.scopes.push_back({"new_page_images", page.locator(":root"), true});
    try {
        // The selectors are joined with commas into one list, so that a button matching several of
        // them is counted once. With 2 buttons before sending and 3 now, the parent of the last
        // button becomes a scope.
        std::string joined;
        for (std::string_view selector : selectors::DOWNLOAD_BUTTON_SELECTORS)
            joined += (joined.empty() ? "" : ", ") + std::string(selector);
        const cdp::Locator buttons = page.locator(joined);
        if (buttons.count() > _before.download_button_count)
            facts.scopes.push_back({"download_container", buttons.last().locator("xpath=.."), false});
    } catch (const std::exception& failure) {
        locator_scan_error(failure);
    }
    return facts;
}

// Reads the page from scratch: scopes, candidates, then busy signals and input state. Candidates
// go to _judge; without any, image stability is dropped and the reasons are collected for the log.
// It returns COMPLETED only when _judge approves.
GenerationPollLoop::CycleEnd GenerationPollLoop::_page_scan() {
    ChatGptAutomation& a = _automation;
    const std::string cycle = std::to_string(_cycle);
    a._generation_diagnostic_stage = "locator_scan";
    _emit("[GENERATION_INSPECT] poll cycle=" + cycle + " locator_scan_start");
    a._raise_page_errors(&_before, true);
    // Kept in a member because the analysis input refers to the list without copying it, and
    // _follow_text_reply looks up the reply in it later in the cycle.
    _scope_facts = _build_scopes();
    _emit("[GENERATION_INSPECT] poll cycle=" + cycle + " locator_scan_finished");

    CandidateAnalysisResult analysis =
        CandidateAnalysis(a, {_scope_facts.scopes, _before, _cycle, _previous_image_signature,
                              _image_stable_count, _event_callback})
            .run();

    a._generation_diagnostic_stage = "completion_analysis";
    _selectors_found = analysis.selectors_found;
    _distinct_image_count = analysis.distinct_image_count;
    // A cycle that probed no image keeps the previous probe for the progress log.
    if (analysis.last_probe) _last_probe = *analysis.last_probe;
    cdp::Page& page = a._require_page();
    _assistant_image_count = selectors::count_matches(page, selectors::GENERATED_IMAGE_SELECTORS);
    try {
        _page_image_count = page.locator("img").count();
    } catch (const std::exception&) {
        _page_image_count = _assistant_image_count;
    }
    _emit("[GENERATION_CANDIDATE] cycle=" + cycle + " indicator_scan_start");
    // Taken after the candidate analysis, so the flags describe the page at a slightly later
    // moment than the candidates do.
    const BusySignals busy = current_busy_signals(_scope_facts.scopes);
    _emit("[GENERATION_CANDIDATE] cycle=" + cycle + " indicator_scan_finished generation_indicator=" +
          flag(busy.generation_indicator) + " loading=" + flag(busy.loading.any()));
    _indicator_last_seen = busy.generation_indicator;
    _input_ready_last = a.check_chat_input();
    _action_found_last_cycle = false;

    std::vector<std::string> reasons;
    // The same picture can be reached through several scopes. Candidates equal in source, sizes,
    // relative position and spatial identity share one key and count once; the number is used for
    // logging only.
    std::set<std::string> completed_pairs;
    for (const ImageCandidateRecord& candidate : analysis.candidates)
        completed_pairs.insert(
            candidate.signature.source_fingerprint + "|" + std::to_string(candidate.signature.natural_width) +
            "x" + std::to_string(candidate.signature.natural_height) + "|" +
            monitor_text::shortest(candidate.signature.rendered_width) + "|" +
            monitor_text::shortest(candidate.signature.rendered_height) + "|" +
            monitor_text::shortest(candidate.signature.relative_top) + "|" + candidate.spatial_identity);
    const int completed_candidates = static_cast<int>(completed_pairs.size());
    if (!analysis.candidates.empty()) {
        if (_judge(analysis, busy, _input_ready_last, completed_candidates, reasons))
            return CycleEnd::COMPLETED;
    } else {
        // A look without a candidate breaks the run, so an image at 2 of 3 checks that vanishes
        // and returns starts again at 1.
        _previous_image_signature.reset();
        _image_stable_count = 0;
        // Drops repeated reasons while keeping the order in which they first came up.
        for (const std::string& reason : analysis.rejection_reasons)
            if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
        if (analysis.action_pending) reasons.emplace_back("valid generated image action pending");
        if (reasons.empty()) reasons.emplace_back("no completed image candidate");
        // Only when the page shows nothing at all may a failed-generation notice end the wait.
        if (!analysis.valid_image_seen && !analysis.action_pending && !busy.busy()) {
            a._raise_page_errors(&_before);
            // After the refusal and limit checks, which come first.
            _follow_text_reply();
        }
    }

    if (reasons.empty()) reasons.emplace_back("completion conditions not met");
    const AutomationSettings& settings = a._settings;
    logging::info(
        "GENERATION_POLL: placeholder=" + flag(_distinct_image_count > 0) +
            " spinner=" + flag(busy.loading.spinner) + " skeleton=" + flag(busy.loading.skeleton) +
            " aria_busy=" + flag(busy.loading.aria_busy) + " generation_indicator=" +
            flag(busy.generation_indicator) + " images=" + std::to_string(_distinct_image_count) +
            " page_images=" + std::to_string(_page_image_count) +
            " completed_candidates=" + std::to_string(completed_candidates) + " image_stable=" +
            count_of(_image_stable_count, settings.generation_image_stable_checks) + " action_stable=" +
            count_of(a._generation_action_stable_count, settings.generation_action_button_stable_checks) +
            " decision=COMPLETED_REJECTED reasons=" + join(reasons),
        DETECTION_STAGE);
    _emit("[GENERATION_HEARTBEAT] poll cycle=" + cycle +
          " result=" + (busy.busy() ? "GENERATING" : "STABILIZING"));
    // A pending action takes precedence, so at most one of these two lines is emitted in a cycle.
    if (analysis.action_pending) {
        _emit("[GENERATION_POLL] cycle=" + cycle +
              " result=STABILIZING reason=valid_generated_image_action_pending");
    } else if (analysis.waiting_for_action_stability) {
        const PreservedShareAction& held = a._preserved_share_action;
        _emit("[GENERATION_POLL] cycle=" + cycle +
              " result=STABILIZING reason=action_found_waiting_for_stability action_identity=" +
              held.identity + " action_type=" + held.type + " action_stability=" +
              count_of(a._generation_action_stable_count, settings.generation_action_button_stable_checks));
    }
    _log_progress(analysis, busy);
    return CycleEnd::WAIT;
}

// Picks the best candidate, updates the stability of its image and control, and decides whether it
// is the result. On true, _detection is filled; on false, the next look is planned and reasons
// says what is lacking.
bool GenerationPollLoop::_judge(CandidateAnalysisResult& analysis, const BusySignals& busy, bool input_ready,
                                int completed_candidates, std::vector<std::string>& reasons) {
    ChatGptAutomation& a = _automation;
    const AutomationSettings& settings = a._settings;
    std::vector<ImageCandidateRecord>& candidates = analysis.candidates;
    // The lowest priority value comes first, and candidates of equal priority keep the order in
    // which the analysis found them.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const ImageCandidateRecord& x, const ImageCandidateRecord& y) { return x.priority < y.priority; });
    // Refers into the candidate vector, which must not be reordered or resized from here on.
    const ImageCandidateRecord& winner = candidates.front();
    // Remembered for later cycles, where _pending_path searches around this image for its control.
    a._preserved_generated_image_candidate = winner;

    // The first candidate starts the grace period. A later change of region is logged and stored
    // but doesn't start it again.
    if (!a._generation_first_seen_monotonic) {
        _mark_first_sighting();
        _region_identity = winner.spatial_identity;
        _send("IMAGE_PLACEHOLDER_DETECTED", "PLACEHOLDER");
    } else if (winner.spatial_identity != _region_identity) {
        logging::info("GENERATION_CANDIDATE_REGION_CHANGED previous=" + _region_identity +
                          " current=" + winner.spatial_identity,
                      DETECTION_STAGE);
        _region_identity = winner.spatial_identity;
    }
    _send("IMAGE_ACTION_SEARCH_STARTED",
          "cycle=" + std::to_string(_cycle) + " image_index=" + std::to_string(winner.index));

    // A found control counts towards stability even when it is not an explicit one, but only an
    // explicit one moves the workflow step on below.
    const bool action_found = winner.action_locator.has_value();
    const bool explicit_action = winner.has_explicit_action();
    _action_found_last_cycle = action_found;
    if (action_found) _ever_held_action = true;

    // Once set here, the flag stays set even if later looks show the same source again.
    if (_previous_image_signature &&
        _previous_image_signature->source_fingerprint != winner.signature.source_fingerprint)
        _source_changed = true;
    // The current look counts itself, so a changed image restarts at 1 and not at 0: looks A, A,
    // B, B, B give 1, 2, 1, 2, 3. The previous signature may be replaced only after this
    // comparison.
    _image_stable_count =
        image_signatures_match(winner.signature, _previous_image_signature) ? _image_stable_count + 1 : 1;
    _previous_image_signature = winner.signature;

    // The box is read anew from the page, so that movement since the analysis shows up. A
    // candidate with a locator must also carry its control, as the identity is taken from it.
    std::optional<std::string> signature;
    if (action_found) {
        try {
            if (const auto box = winner.action_locator->bounding_box(ACTION_BOX_READ_TIMEOUT_MS))
                signature = action_signature(winner.action_candidate->identity, *box);
        } catch (const std::exception&) {
            // An unreadable box gives no signature.
        }
    }
    int& action_count = a._generation_action_stable_count;
    // No signature gives 0, a repeated one adds 1 and a different one starts at 1. Looks A, A,
    // unreadable, A give 1, 2, 0, 1, because the unreadable look also clears the stored signature.
    action_count = !signature                                             ? 0
                   : signature == a._generation_previous_action_signature ? action_count + 1
                                                                          : 1;
    a._generation_previous_action_signature = signature;
    PreservedShareAction& held = a._preserved_share_action;
    held.action_stable_count = action_count;
    // Without a signature the last known identity, selector and box stay as they were, although
    // the count above is already 0.
    if (signature) {
        held.last_action_identity = winner.action_candidate->identity;
        held.last_action_selector = winner.action_candidate->selector;
        held.last_action_bbox = winner.action_candidate->box;
    }
    const int action_required = settings.generation_action_button_stable_checks;
    const int image_required = settings.generation_image_stable_checks;
    if (explicit_action && action_count >= action_required)
        a._set_generation_workflow_step(GenerationWorkflowStep::SHARE_ACTION_CONFIRMED, "share_action_stable",
                                        _event_callback);

    _histories.fingerprint.push_back(winner.signature.source_fingerprint);
    _histories.natural_size.emplace_back(winner.probe.natural_width, winner.probe.natural_height);
    _histories.rendered_size.emplace_back(winner.probe.bounding_width, winner.probe.bounding_height);
    _histories.bounding.push_back(winner.box());
    _histories.complete.push_back(winner.probe.complete);
    _histories.action_button.push_back(action_found);
    _histories.generation_indicator.push_back(busy.busy());

    const bool grace_met = Clock::now() - *a._generation_first_seen_monotonic >=
                           std::chrono::milliseconds(settings.generation_completion_grace_ms);
    // A stable control completes without regard to the message input. A stable image on its own
    // also needs the input ready and no bounded action pending.
    const bool action_completed = action_count >= action_required && !busy.busy();
    const bool image_completed = _image_stable_count >= image_required && !busy.busy() && input_ready &&
                                 !analysis.bounded_action_pending;
    const bool unknown_control =
        winner.action_candidate && winner.action_candidate->action_type == "unknown_image_action";

    // The reasons only explain the outcome in the log, and several can apply at once; the decision
    // is made from the conditions below.
    if (busy.generation_indicator) reasons.emplace_back("generation indicator detected");
    if (busy.loading.spinner) reasons.emplace_back("spinner detected");
    if (busy.loading.skeleton) reasons.emplace_back("skeleton detected");
    if (busy.loading.aria_busy) reasons.emplace_back("aria-busy detected");
    if (!grace_met) reasons.emplace_back("completion grace not elapsed");
    if (action_count < action_required)
        reasons.push_back("action not stable (" + count_of(action_count, action_required) + ")");
    // The message input is named only once the image is stable.
    if (_image_stable_count < image_required)
        reasons.push_back("image not stable (" + count_of(_image_stable_count, image_required) + ")");
    else if (!input_ready)
        reasons.emplace_back("message input not ready");
    if (unknown_control && !action_completed)
        reasons.push_back("unknown image action not stable (" + count_of(action_count, action_required) +
                          ")");

    if (explicit_action) {
        const std::string text =
            winner.action_candidate->action_type + ":" + winner.action_candidate->identity;
        _send(action_count < action_required ? "IMAGE_ACTION_FOUND_WAITING_FOR_STABILITY"
                                             : "IMAGE_ACTION_STABILITY_CONFIRMED",
              text);
    } else {
        // A count of 1 means the image is new or has just changed, so it is reported as generating
        // even when no busy signal shows.
        _send(busy.busy() || _image_stable_count == 1 ? "IMAGE_GENERATING" : "IMAGE_STABILIZING",
              busy.busy() || _image_stable_count == 1 ? "GENERATING" : "STABILIZING");
    }

    // With 2 action and 3 image checks required and the grace over on an idle page with a ready
    // input, no control and an image at 3/3 is approved. An unknown control at 1/2 blocks that
    // same image until it reaches 2/2, when the control itself approves it.
    const bool approved =
        grace_met && (action_completed || (image_completed && !explicit_action && !unknown_control));
    if (!approved) {
        // An action still pending waits for the page to show it, not for another look.
        _await_confirming_look(busy.busy() || analysis.action_pending, grace_met);
        return false;
    }
    // When both ways are satisfied, the control is given as the reason.
    _completion_reason = action_completed ? "ACTION_BUTTON_STABLE" : "IMAGE_AND_UI_STABLE";
    logging::info("GENERATION_POLL: placeholder=false spinner=" + flag(busy.loading.spinner) + " skeleton=" +
                      flag(busy.loading.skeleton) + " aria_busy=" + flag(busy.loading.aria_busy) +
                      " generation_indicator=" + flag(busy.generation_indicator) +
                      " images=" + std::to_string(_distinct_image_count) +
                      " page_images=" + std::to_string(_page_image_count) +
                      " completed_candidates=" + std::to_string(completed_candidates) +
                      " image_stable=" + count_of(_image_stable_count, image_required) +
                      " action_stable=" + count_of(action_count, action_required) +
                      " decision=COMPLETED_APPROVED reason=" + _completion_reason,
                  DETECTION_STAGE);
    _emit("[GENERATION_HEARTBEAT] poll cycle=" + std::to_string(_cycle) + " result=COMPLETED");
    // The image is read again on a copy, so the detection describes it as it is at completion and
    // the sorted candidates stay unchanged.
    ImageCandidateRecord current = winner;
    refresh_candidate_probe(current);
    _detection = _build_detection(current, action_count);
    _send("IMAGE_COMPLETED", "COMPLETED");
    return true;
}

// Logs one progress line per page scan unless it would repeat the last one too soon. The compared
// record leaves out the elapsed time, which would make each one look new.
void GenerationPollLoop::_log_progress(const CandidateAnalysisResult& analysis, const BusySignals& busy) {
    const AutomationSettings& settings = _automation._settings;
    const std::string record =
        std::to_string(_assistant_count) + "|" + std::to_string(_distinct_image_count) + "|" +
        std::to_string(analysis.candidates.size()) + "|" + flag(_last_probe.complete) + "|" +
        std::to_string(_last_probe.natural_width) + "|" + std::to_string(_last_probe.natural_height) + "|" +
        std::to_string(_image_stable_count) + "|" +
        std::to_string(_automation._generation_action_stable_count) + "|" + flag(busy.generation_indicator) +
        "|" + flag(busy.loading.any());
    const Clock::time_point now = Clock::now();
    // If the same record was logged at 0 s, it is suppressed at 4 s and logged again at 10 s. The
    // stored time moves only when a line is written.
    if (record == _last_progress && now - _last_progress_at < PROGRESS_REPEAT) return;
    _last_progress = record;
    _last_progress_at = now;
    // Fractions are cut off, so 2.9 s reads as 2. A cycle can run past the deadline, and the
    // negative remainder is then shown as 0.
    const auto whole_seconds = [](Clock::duration d) {
        return std::to_string(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    };
    logging::info(
        "GENERATION_PROGRESS: elapsed_seconds=" + whole_seconds(now - _start) + " remaining_seconds=" +
            whole_seconds(_deadline - now) + " assistant_count=" + std::to_string(_assistant_count) +
            " new_image_count=" + std::to_string(_distinct_image_count) + " candidate_count=" +
            std::to_string(analysis.candidates.size()) + " complete=" + flag(_last_probe.complete) +
            " natural=" + std::to_string(_last_probe.natural_width) + "x" +
            std::to_string(_last_probe.natural_height) + " stable_count=" +
            count_of(_image_stable_count, settings.generation_image_stable_checks) + " action_stable_count=" +
            count_of(_automation._generation_action_stable_count,
                     settings.generation_action_button_stable_checks) +
            " action_found=" + flag(_action_found_last_cycle) +
            " generation_indicator=" + flag(busy.generation_indicator) +
            " loading=" + flag(busy.loading.any()) + " state=" + (busy.busy() ? "GENERATING" : "STABILIZING"),
        DETECTION_STAGE);
}

}  // namespace morvane
