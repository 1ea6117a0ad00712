// The whole download of one photograph: the control found again and clicked,
// then whatever the click did (a new share dialog or a download event) carried
// through to a validated result. A file that only shows up in a watched folder is
// no outcome: only a download the page announced supplies a result.

#include <chrono>

#include "cdp/download.h"
#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/download/download_support.h"
#include "generated_image_download/download_file_collector.h"
#include "generated_image_download/image_action_words.h"
#include "generated_image_download/image_trigger_candidate.h"
#include "logger/logger.h"

namespace morvane {

namespace {

// This bound applies only to the wait for the click's outcome, a dialog or a download event, and
// not to writing the file.
constexpr int OUTCOME_WAIT_MAX_MS = 8000;
constexpr int OUTCOME_WAIT_MIN_MS = 250;
// The pause between two rounds of the wait. Each round also runs a page scan, so the real interval
// is longer than this.
constexpr int OUTCOME_POLL_MS = 100;

// A std::exception from the receiver is logged and dropped, so trouble in reporting does not end
// the download. Anything thrown that is not a std::exception still passes through.
void send_event(const EventCallback& event_callback, const std::string& type, const std::string& message) {
    if (!event_callback) return;
    try {
        event_callback(type, message);
    } catch (const std::exception&) {
        logging::debug("Download event callback failed event=" + type, download::DOWNLOADING_STAGE);
    }
}

bool contains(const std::string& text, std::string_view word) {
    return text.find(word) != std::string::npos;
}

/// A control without a known type, classified by its own words.
std::string classified_action_type(const ImageTriggerCandidate& candidate) {
    // The four texts are joined into one, so the words may come from different attributes of the
    // control. The searches below are case-sensitive and depend on the form
    // normalize_image_action_text gives back.
    const std::string text = normalize_image_action_text(candidate.aria_label + " " + candidate.title + " " +
                                                         candidate.text + " " + candidate.data_testid);
    // Share is tested first, so a control whose words are "share or download" counts as share and
    // is expected to open a dialog.
    if (contains(text, "share") || contains(text, "공유")) return "share";
    // The exclusion looks at the joined text: a label "download image" beside a title "app
    // download" is no download control and ends as unknown_image_action.
    if ((contains(text, "download") || contains(text, "다운로드")) && !contains(text, "app download") &&
        !contains(text, "앱 다운로드"))
        return "download";
    // An unknown control is still clicked. From there download_generated_image treats it like a
    // share control, and the wait accepts either outcome.
    return "unknown_image_action";
}

}  // namespace

/// Keeps the download listener for as long as the outcome is awaited; removed on every way out.
class ChatGptAutomation::DownloadListener {
  public:
    DownloadListener(ChatGptAutomation& automation) : _automation(automation) {
        // The page's handler keeps a reference to `events`, so this object must stay where it is
        // until the handler is removed.
        _id = _automation._add_download_listener(events);
    }
    ~DownloadListener() { remove(); }
    // A copy would hold the same handler id and remove it a second time, while the handler went on
    // filling the first object's vector.
    DownloadListener(const DownloadListener&) = delete;
    DownloadListener& operator=(const DownloadListener&) = delete;

    // Resetting the id makes a second call do nothing. The click failure path depends on that: it
    // calls this early, and the destructor calls it again.
    void remove() {
        if (_id) _automation._remove_download_listener(*_id);
        _id.reset();
    }

    // Downloads in the order the page announced them; the wait takes the first. It stays empty
    // when the listener could not be registered.
    std::vector<std::shared_ptr<cdp::Download>> events;

  private:
    ChatGptAutomation& _automation;
    // Empty when registration failed or after remove(). Without a handler only a dialog can still
    // end the wait with a result.
    std::optional<cdp::HandlerId> _id;
};

// Registers a handler that appends each announced download to `events`, which must outlive the
// registration. A cdp::Error gives nullopt instead of ending the attempt, because the way through
// the share dialog works without this listener.
std::optional<cdp::HandlerId> ChatGptAutomation::_add_download_listener(
    std::vector<std::shared_ptr<cdp::Download>>& events) {
    _emit_generation_diagnostic("[ENTER] function=_add_download_listener");
    try {
        return _require_page().on_download(
            [&events](const std::shared_ptr<cdp::Download>& event) { events.push_back(event); });
    } catch (const cdp::Error&) {
        logging::debug("Short direct-download listener is unavailable", download::DOWNLOADING_STAGE);
        return std::nullopt;
    }
}

// Uses `_page` directly and not _require_page, since the page may be gone by now and there is then
// nothing to remove. It also runs from the listener's destructor, so a cdp::Error is logged here
// and goes no further.
void ChatGptAutomation::_remove_download_listener(cdp::HandlerId id) {
    _emit_generation_diagnostic("[ENTER] function=_remove_download_listener");
    try {
        if (_page) _page->remove_listener(id);
    } catch (const cdp::Error&) {
        logging::debug("Direct-download listener cleanup failed", download::DOWNLOADING_STAGE);
    }
}

// Polls until a new dialog or an announced download shows up. The result holds one of the two, or
// neither after the timeout; _download_after_outcome tells the three cases apart.
DownloadTriggerOutcome ChatGptAutomation::_wait_for_trigger_outcome(
    const std::set<std::string>& keys_before, const std::vector<std::shared_ptr<cdp::Download>>& events,
    int timeout_ms, const EventCallback& event_callback) {
    _emit_generation_diagnostic("[ENTER] function=_wait_for_trigger_outcome", event_callback);
    // A steady clock keeps the wait at its length when the system time is changed meanwhile. The
    // deadline is tested only between rounds, so a scan begun just before it may run past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked in every round, so that a stop is noticed between two scans and not only after
        // the whole wait.
        _check_stop_required();
        ShareModalResult modal = _find_share_modal(keys_before, event_callback);
        // modal_found is also true for a new dialog that lacks the expected words. Such a dialog
        // ends the wait too, and _download_after_outcome then rejects it for its empty signals.
        if (modal.modal_found) return {std::move(modal), {}};
        // Looked at after the dialog: when one round finds both, the dialog is followed and the
        // event is left unused.
        if (!events.empty()) return {{}, events.front()};
        _pause(OUTCOME_POLL_MS);
    }
    // A download announced during the last scan or pause has not been seen by the loop, so the
    // list is read once more before this counts as a timeout.
    if (events.empty())
        _emit_generation_diagnostic(
            "[SHARE_MODAL_FAILURE] function=_wait_for_trigger_outcome "
            "reason=timeout_without_modal_or_download caller=download_generated_image",
            event_callback);
    return {{}, events.empty() ? nullptr : events.front()};
}

// Everything that is compared with the state after the click (folder snapshot, dialog keys, dialog
// counts) has to be read before it, and the listener has to be registered before it. The click and
// the wait follow, and _download_after_outcome turns the outcome into a result. Failures leave
// through _raise_download_failure, which must not return: the code after its calls uses values
// that are absent in the failed case.
DownloadResult ChatGptAutomation::download_generated_image(const ImageDetection& detection,
                                                           const std::string& source_name,
                                                           const std::filesystem::path& output_dir,
                                                           const EventCallback& event_callback) {
    _emit_generation_diagnostic("[ENTER] function=download_generated_image", event_callback);
    _check_stop_required();
    // Has to come before the first diagnostics.set below, so that the record holds this attempt
    // alone.
    _download.clear();
    if (_generation_workflow_step == GenerationWorkflowStep::SHARE_ACTION_CONFIRMED)
        _emit_generation_diagnostic("[STATE60] enter", event_callback);
    logging::info("DOWNLOAD_MANAGER_STARTED", download::DOWNLOADING_STAGE);
    logging::info("DOWNLOAD_PIPELINE_STARTED", download::DOWNLOADING_STAGE);
    const auto send = [&](const std::string& type, const std::string& message) {
        send_event(event_callback, type, message);
    };

    // Choose the control.
    ClassifiedImageTriggerCandidate candidate =
        _rediscover_image_action(detection, source_name, event_callback);
    // The control's words decide only when the search gave no type or an unknown one. A candidate
    // already typed "share" stays so, even if its label says download.
    const std::string action_type =
        candidate.action_type.empty() || candidate.action_type == "unknown_image_action"
            ? classified_action_type(candidate)
            : candidate.action_type;
    // The visible, enabled and bounding_box parts are fixed text in this line and are not read
    // from the candidate.
    logging::info("DOWNLOAD_CONTROL: selector=" + candidate.selector + " strategy=" + candidate.scope +
                      " tag=" + candidate.tag + " role=" + candidate.role +
                      " aria_label=" + candidate.aria_label + " title=" + candidate.title +
                      " visible=True enabled=True bounding_box=True image_distance=" +
                      download::fixed(candidate.distance, 1),
                  download::DOWNLOADING_STAGE);
    // The trigger type is not settled yet: _download_after_outcome sets it from what the click
    // really did, which may differ from action_type.
    DownloadTriggerResult trigger{true, candidate.locator, candidate.selector};
    logging::info("IMAGE_ACTION_BUTTON_FOUND=True selector=" + trigger.trigger_selector,
                  download::DOWNLOADING_STAGE);
    logging::info("IMAGE_ACTION_TRIGGER_FOUND=True selector=" + trigger.trigger_selector,
                  download::DOWNLOADING_STAGE);
    _download.diagnostics.set("image_action_button_found", true);
    send("IMAGE_ACTION_BUTTON_FOUND", action_type);

    // Prepare the click.
    _check_stop_required();
    // Done before the click, so that trouble with the folder ends the attempt while the page is
    // still untouched by it.
    _ensure_output_directory(output_dir);
    const std::unique_ptr<collector::DownloadFileCollector> file_collector =
        _download_file_collector(output_dir, source_name, detection, event_callback);
    // Taken before the click, so that files already present can be told from those that arrive
    // later. Only the direct download path is given this snapshot.
    const collector::FileSnapshot snapshot = file_collector->snapshot();
    std::vector<std::string> kinds;
    for (const auto& folder : file_collector->watcher().directories()) kinds.push_back(folder.kind);
    logging::info("NATIVE_WATCH_DIRECTORIES=" + std::to_string(kinds.size()) +
                      " directory_types=" + download::list_text(kinds),
                  download::DOWNLOADING_STAGE);
    // Dialogs open at this moment are not the outcome of the click; _find_share_modal passes over
    // any dialog whose key is in this set.
    const std::set<std::string> keys_before = _visible_modal_keys();
    // These counts go into the diagnostics only. Whether a dialog is new is decided by the keys,
    // not by comparing counts.
    const ModalCounts counts_before = _modal_counts();
    _download.diagnostics.set("trigger_locator_reused", candidate.scope == "stable");
    _download.diagnostics.set("trigger_aria_label", candidate.aria_label);
    _download.diagnostics.set("trigger_bbox", download::rounded_box_json(candidate.box));
    _download.diagnostics.set("dialog_count_before", counts_before.dialog_count);
    _download.diagnostics.set("aria_modal_count_before", counts_before.aria_modal_count);

    DownloadTriggerOutcome outcome;
    {
        // Registered before the click, so a download that starts at once is not missed. The
        // enclosing block ends the listener before the outcome is carried out, so a later download
        // from the dialog's final button is not collected here.
        DownloadListener listener(*this);
        if (action_type == "share") {
            send("SHARE_MODAL_OPENING", source_name);
        } else if (action_type == "download") {
            send("DIRECT_DOWNLOAD_ACTION_SELECTED", source_name);
            // _download_after_outcome sends this event as well, so a receiver must accept it more
            // than once for one photograph.
            send("DOWNLOAD_STARTED", source_name);
        }
        if (action_type == "share")
            _emit_generation_diagnostic("[SHARE_CLICK] start selector=" + candidate.selector +
                                            " bbox=" + download::box_text(candidate.box) +
                                            " aria=" + cut_text(candidate.aria_label, 80),
                                        event_callback);

        // Click.
        try {
            const std::string method = _click_image_action_trigger(candidate.locator);
            if (action_type == "share") _emit_generation_diagnostic("[SHARE_CLICK] success", event_callback);
            // Any type other than "download", the unknown one included, is recorded as a share
            // click. If a download follows after all, _download_after_outcome corrects the step.
            _set_generation_workflow_step(action_type == "download"
                                              ? GenerationWorkflowStep::DOWNLOAD_ACTION_CLICKED
                                              : GenerationWorkflowStep::SHARE_ACTION_CLICKED,
                                          "image_action_clicked");
            _download.diagnostics.set("image_action_trigger_clicked", true);
            _download.diagnostics.set("trigger_click_method", method);
            _download.diagnostics.set("trigger_click_success", true);
            _download.diagnostics.set("trigger_dom_state_after_click", _trigger_dom_state(candidate.locator));
            logging::info("IMAGE_ACTION_TRIGGER_CLICKED=True", download::DOWNLOADING_STAGE);
        } catch (const ImageActionTriggerError& failure) {
            // Only ImageActionTriggerError counts as a failed click. Any other exception leaves
            // the function, and the listener's destructor removes the handler on the way.
            if (action_type == "share")
                _emit_generation_diagnostic(
                    "[SHARE_CLICK] failed exception=" + logging::failure_type_name(failure) + ": " +
                        download::one_line(failure.what()),
                    event_callback);
            listener.remove();
            // The diagnostics are completed before the failure is raised, because nothing after
            // that call runs.
            _download.diagnostics.set("image_action_trigger_clicked", false);
            _download.diagnostics.set("trigger_click_success", false);
            _download.diagnostics.set("trigger_dom_state_after_click", _trigger_dom_state(candidate.locator));
            logging::info("IMAGE_ACTION_TRIGGER_CLICKED=False", download::DOWNLOADING_STAGE);
            // The trigger error's own code and message are passed on unchanged.
            _raise_download_failure(
                {failure.code(), failure.what(), source_name, candidate.selector, false, false});
        }

        // Wait for the outcome.
        send("IMAGE_ACTION_TRIGGER_CLICKED", candidate.selector);
        // An unknown control gets this event too, as it may open a dialog.
        if (action_type != "download") send("SHARE_MODAL_WAIT_STARTED", source_name);
        logging::info("SHARE_MODAL_WAIT_STARTED action_type=" + action_type, download::DOWNLOADING_STAGE);
        // The setting is held between the two bounds: 60000 gives 8000, 5000 stays 5000, and 100
        // gives 250.
        const int timeout_ms =
            std::max(OUTCOME_WAIT_MIN_MS, std::min(OUTCOME_WAIT_MAX_MS, _settings.download_timeout_ms));
        outcome = _wait_for_trigger_outcome(keys_before, listener.events, timeout_ms, event_callback);
    }
    // Read and stored before the outcome is judged, so that the counts are in the diagnostics even
    // when _download_after_outcome raises a failure.
    const ModalCounts counts_after = _modal_counts();
    _download.diagnostics.set("dialog_count_after", counts_after.dialog_count);
    _download.diagnostics.set("aria_modal_count_after", counts_after.aria_modal_count);
    _download.diagnostics.set("modal_candidate_count", _visible_modal_keys().size());

    return _download_after_outcome(std::move(outcome), trigger, source_name, *file_collector, snapshot,
                                   event_callback);
}

// Goes by what the click did, not by the type the control was given: a dialog leads to its final
// button, no outcome is a failure, and a bare event is collected directly. The dialog is tested
// first, so the event matters only without one.
DownloadResult ChatGptAutomation::_download_after_outcome(DownloadTriggerOutcome outcome,
                                                          DownloadTriggerResult trigger,
                                                          const std::string& source_name,
                                                          collector::DownloadFileCollector& file_collector,
                                                          const collector::FileSnapshot& snapshot,
                                                          const EventCallback& event_callback) {
    const auto send = [&](const std::string& type, const std::string& message) {
        send_event(event_callback, type, message);
    };
    ReportFields& dd = _download.diagnostics;
    const ShareModalResult& modal = outcome.modal;
    if (modal.modal_found) {
        _set_generation_workflow_step(GenerationWorkflowStep::SHARE_MODAL_OPEN, "share_modal_opened");
        trigger.trigger_type = "OPEN_MODAL";
        logging::info("IMAGE_ACTION_TRIGGER_TYPE=OPEN_MODAL SHARE_MODAL_FOUND=True SHARE_MODAL_SELECTOR=" +
                          modal.modal_selector +
                          " SHARE_MODAL_TEXT_SIGNALS=" + download::list_text(modal.text_signals),
                      download::DOWNLOADING_STAGE);
        dd.set("image_action_trigger_type", "OPEN_MODAL");
        dd.set("share_modal_found", true);
        dd.set("share_modal_selector", modal.modal_selector);
        dd.set("share_modal_text_signals", modal.text_signals);
        dd.set("modal_opened", true);
        send("SHARE_MODAL_FOUND", modal.modal_selector);
        // The dialog is new but did not have the needed words. It gets a code of its own, which
        // keeps it apart from the case where no dialog opened.
        if (modal.text_signals.empty())
            _raise_download_failure({"SHARE_MODAL_INVALID",
                                     "New modal did not contain share or download signals", source_name,
                                     modal.modal_selector, false, false});
        // The locator can be dereferenced because _find_share_modal sets it in every result it
        // marks as found.
        const FinalDownloadResult final_button =
            _find_final_download_button(*modal.modal_locator, event_callback);
        if (!final_button.final_button_found) {
            const auto has = [&](std::string_view reason) {
                return std::find(_download.rejection_reasons.begin(), _download.rejection_reasons.end(),
                                 reason) != _download.rejection_reasons.end();
            };
            // The order ranks the reasons: with both "disabled" and "not_visible" recorded, the
            // code is FINAL_DOWNLOAD_BUTTON_DISABLED. With neither, the button counts as not
            // found.
            const std::string code = has("disabled")      ? "FINAL_DOWNLOAD_BUTTON_DISABLED"
                                     : has("not_visible") ? "FINAL_DOWNLOAD_BUTTON_NOT_VISIBLE"
                                                          : "FINAL_DOWNLOAD_BUTTON_NOT_FOUND";
            _raise_download_failure({code, "Final download control was not available in the share modal",
                                     source_name, modal.modal_selector, false, false});
        }
        logging::info("FINAL_DOWNLOAD_BUTTON_FOUND=True FINAL_DOWNLOAD_BUTTON_SELECTOR=" +
                          final_button.final_button_selector +
                          " FINAL_DOWNLOAD_BUTTON_LABEL=" + final_button.label +
                          " FINAL_DOWNLOAD_BUTTON_ARIA_LABEL=" + final_button.aria_label +
                          " FINAL_DOWNLOAD_BUTTON_ENABLED=True",
                      download::DOWNLOADING_STAGE);
        dd.set("final_download_button_found", true);
        dd.set("final_download_button_selector", final_button.final_button_selector);
        dd.set("final_download_button_label", final_button.label);
        dd.set("final_download_button_enabled", true);
        send("FINAL_DOWNLOAD_BUTTON_FOUND", final_button.final_button_selector);
        send("DOWNLOAD_STARTED", source_name);
        DownloadResult result =
            _download_from_final_button(final_button, source_name, file_collector, event_callback);
        // Reached only with a result in hand. An exception from the download skips it and leaves
        // the dialog open, a state _find_existing_image_share_modal can detect.
        return _close_share_modal_after_download(std::move(result), modal.modal_locator, event_callback);
    }

    // Reached for every action type, so a "download" control that starts nothing also ends with
    // the code SHARE_MODAL_NOT_FOUND.
    if (outcome.event == nullptr) {
        logging::info("IMAGE_ACTION_TRIGGER_TYPE=UNKNOWN SHARE_MODAL_FOUND=False",
                      download::DOWNLOADING_STAGE);
        _emit_generation_diagnostic("[SHARE_MODAL] not_found", event_callback);
        _emit_generation_diagnostic("[TIMEOUT] state=60 reason=SHARE_MODAL_NOT_FOUND", event_callback);
        _emit_generation_diagnostic(
            "[SHARE_MODAL_FAILURE] function=download_generated_image "
            "reason=share_modal_not_found caller=BrowserWorker._do_single_test",
            event_callback);
        dd.set("image_action_trigger_type", "UNKNOWN");
        dd.set("share_modal_found", false);
        dd.set("modal_opened", false);
        _raise_download_failure({"SHARE_MODAL_NOT_FOUND",
                                 "Share modal did not open and no direct download was detected", source_name,
                                 trigger.trigger_selector, false, false});
    }
    // After a share or unknown control the step still says that a share action was clicked; the
    // announced download overrides that.
    _set_generation_workflow_step(GenerationWorkflowStep::DOWNLOAD_ACTION_CLICKED, "direct_download_started");
    trigger.trigger_type = "DIRECT_DOWNLOAD";
    trigger.expected_action = "DIRECT_DOWNLOAD";
    logging::info("IMAGE_ACTION_TRIGGER_TYPE=DIRECT_DOWNLOAD DOWNLOAD_STRATEGY_SELECTED=direct_event",
                  download::DOWNLOADING_STAGE);
    dd.set("image_action_trigger_type", "DIRECT_DOWNLOAD");
    dd.set("download_strategy_selected", "direct_event");
    dd.set("modal_opened", false);
    send("DOWNLOAD_STARTED", source_name);
    // The collector gets a plain pointer, while `outcome` keeps the download alive until the call
    // returns.
    return _collect_download_file(file_collector, outcome.event.get(), snapshot, source_name,
                                  trigger.trigger_selector, std::nullopt, true, event_callback);
}

}  // namespace morvane
