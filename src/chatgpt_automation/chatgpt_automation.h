#pragma once
// The automation object that drives the chat page for one worker operation: opening
// the chat service and checking the login, or one photograph from new chat to result.
//
// One class, one .cpp per concern:
//   automation_frame.cpp        construction, settings, workflow state and steps, stop button
//   automation_waits.cpp        stop test, interruptible waits, polling with time-out
//   automation_diagnostics.cpp  diagnostic and error lines, login-result line, selector failure
//   chat_page.cpp               opening the chat service, login decision, presence checks
//   new_chat.cpp                starting and confirming a new chat
//   snapshot.cpp                message snapshot and image address normalisation
//   attachment.cpp              attaching the photograph, attachment state, send-button state
//   prompt_input.cpp            choosing the composer element
//   prompt_entry.cpp            typing the prompt and confirming it by read-back
//   prompt_send.cpp             sending, and the prompt stage's failure report
//   download/                   the download flow: click ladder, share dialog, final control,
//                               collection and failure reports, re-discovery, orchestration
//   image_action/               the image's own share/export control: scans, validation,
//                               pending counter, preserved action, budget, region scan
//   generation/                 the generation monitor: records, probes, busy scans, page error
//                               checks, candidate analysis, the poll loop and its reports

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/locator.h"
#include "chatgpt_automation/attachment_state.h"
#include "chatgpt_automation/automation_settings.h"
#include "chatgpt_automation/automation_types.h"
#include "chatgpt_automation/download/download_records.h"
#include "chatgpt_automation/generation/generation_records.h"
#include "chatgpt_automation/generation/image_candidate.h"
#include "chatgpt_automation/generation/page_change_watch.h"
#include "chatgpt_automation/image_action/action_pending.h"
#include "chatgpt_automation/image_action/action_scans.h"
#include "chatgpt_automation/image_action/action_validation.h"
#include "chatgpt_automation/image_action/preserved_share_action.h"
#include "chatgpt_automation/image_action/region_scan.h"
#include "chatgpt_automation/prompt_diagnostics.h"
#include "chatgpt_automation/prompt_input.h"
#include "error_detector/error_artifacts.h"
#include "error_detector/error_report_fields.h"
#include "generated_image_download/download_files.h"
#include "models/models.h"
#include "selectors/selector_tables.h"

namespace cdp {
class Download;
class Page;
}  // namespace cdp

namespace morvane {

class BoundedGenerationLocator;
class CandidateAnalysis;
class ChatGptAutomationTestAccess;
class ChatPageWatch;
class GenerationPollLoop;
class GenerationCandidateBudget;
class DownloadTestAccess;

namespace collector {
class DownloadFileCollector;
struct DownloadResult;
}  // namespace collector

/// Drives the chat tab for one worker operation; used only on the worker thread.
/// The worker builds a fresh object per operation, so no state outlives a photograph.
class ChatGptAutomation {
  public:
    /// `page` may be null or closed: operations then fail as for a closed page.
    ChatGptAutomation(std::shared_ptr<cdp::Page> page, std::string chatgpt_url,
                      std::filesystem::path errors_root, ChatGptAutomationOptions options = {});

    ChatGptAutomation(const ChatGptAutomation&) = delete;
    ChatGptAutomation& operator=(const ChatGptAutomation&) = delete;

    const AutomationSettings& settings() const { return _settings; }
    const std::string& chatgpt_url() const { return _chatgpt_url; }
    const std::filesystem::path& errors_root() const { return _errors_root; }
    const std::shared_ptr<cdp::Page>& page() const { return _page; }

    /// How far the current photograph's run has come.
    GenerationWorkflowStep generation_workflow_step() const { return _generation_workflow_step; }

    /// Back to INITIAL with every preserved candidate, action and history cleared. Logs nothing.
    void reset_generation_workflow_state();

    /// Clicks the visible stop button once; false when there is none. A failing click throws.
    bool stop_generation_once();

    // ---- Chat page, login and new chat -------------------------------------------------

    /// Navigates to the start address and returns the login decision. Navigation failures throw.
    LoginStatus open_chatgpt();
    /// CAPTCHA, then security check, then composer, then login link; else SELECTORS_FAILED.
    LoginStatus check_login();
    bool detect_captcha();
    bool detect_security_screen();
    /// Whether a chat composer is visible.
    bool check_chat_input();
    /// The watch of this photograph's chat tab (owned by the caller, may be null): while it
    /// waits, the automation checks a new page of the service for the chat composer.
    void set_chat_page_watch(ChatPageWatch* watch) noexcept { _chat_page_watch = watch; }

    /// Starts and confirms an empty conversation and returns its snapshot. Throws
    /// AutomationFailure NEW_CHAT_START_FAILED (always with a diagnostic folder, the finer
    /// reason in its report) or StopRequested. `job_id` and `source_name` label the report.
    MessageSnapshot start_new_chat(std::optional<std::int64_t> job_id = std::nullopt,
                                   const std::string& source_name = {});

    /// Counts and identities of the page's messages and images; never throws for page problems.
    MessageSnapshot capture_snapshot();

    // ---- Attachment, prompt entry and send ----------------------------------------------

    /// Starts a new photograph's run (workflow reset), sets the photograph on the composer's
    /// file input and waits up to `navigation_timeout_ms` until the composer shows it, removable,
    /// uploaded and ready to send; then the step is IMAGE_UPLOADED. Throws AutomationFailure
    /// SELECTORS_FAILED (no file input, with a diagnostic folder) or TIMEOUT (without one), or
    /// StopRequested; a driver failure while setting the file passes unchanged.
    void attach_image(const std::filesystem::path& image_path);

    /// Types `prompt` into the best composer element (fill, then text insertion) and returns
    /// once a read-back matches it, the attachment is still there and the send button is ready.
    /// Throws AutomationFailure EMPTY_PROMPT (before any page access), SELECTORS_FAILED,
    /// PROMPT_NOT_CONFIRMED, ATTACHMENT_LOST_BEFORE_SEND or SEND_BUTTON_NOT_ENABLED (each but
    /// the first with a diagnostic folder), or StopRequested. `job_id` and `source_name` label
    /// the reports of this and later stages.
    void enter_prompt(const std::string& prompt, std::optional<std::int64_t> job_id = std::nullopt,
                      const std::string& source_name = {});

    /// Clicks send once the attachment has settled as still there and the button is ready;
    /// then the step is PROMPT_SENT. Throws AutomationFailure ATTACHMENT_LOST_BEFORE_SEND (with a
    /// diagnostic folder) or SEND_BUTTON_NOT_ENABLED (without one), or StopRequested.
    void send_prompt();

    /// A second message in the same chat, without a photograph: types `text` as
    /// `enter_prompt` does (read back and confirmed) and clicks send once the button is
    /// ready. Returns the snapshot taken just before the click, the monitor's reference.
    /// Throws what `enter_prompt` throws (but never for a missing attachment) or
    /// SEND_BUTTON_NOT_ENABLED, or StopRequested.
    MessageSnapshot send_follow_up_prompt(const std::string& text);

    // ---- Image action discovery, validation and preservation ---------------------------
    // Kept with their internal names: the generation monitor and the download flow call them.

    /// One page-side pass anchored at `image` (1000 ms): the controls whose label names an
    /// image share or download, each marked and judged for its link to the image; the best
    /// linked one as an `image_batch` candidate. Never throws for page problems.
    ImageActionBatchScan _find_generated_image_action_batch(const cdp::Locator& image,
                                                            const std::string& image_identity,
                                                            const EventCallback& event_callback = {});
    /// One page-side pass over every labelled button: the best share control tied to a
    /// qualifying image by reply or card, as a `direct_share` candidate with a fallback selector.
    DirectShareScan _direct_share_action_scan(int cycle, const EventCallback& event_callback = {});
    /// Whether `candidate` (may be null) is the image's own action; logs "[ACTION_SCOPE_CHECK]".
    /// Without a hint the link comes from the candidate's scope.
    ActionValidation _validate_generated_image_action(
        const ImageTriggerCandidate* candidate, std::string_view phase,
        const EventCallback& event_callback = {},
        std::optional<bool> structurally_linked_hint = std::nullopt);
    /// Where the control sits in the page; all false when it cannot be read.
    ActionDomScope _action_dom_scope(const cdp::Locator& control);

    /// Counts one pending poll of the image; the first limit grants one recovery scan, the next ends it.
    GenerationActionPendingDecision _record_generation_action_pending(
        const std::string& image_identity, bool timed_out, const std::string& scan_signature,
        const EventCallback& event_callback = {});
    void _clear_generation_action_pending(const std::string& image_identity);
    const std::map<std::string, GenerationActionPendingState>& generation_action_pending_states() const {
        return _generation_action_pending_states;
    }

    /// Holds `candidate` as the image's action and advances to SHARE_ACTION_FOUND. The
    /// image's own record (with the control attached) is the monitor's to keep.
    /// `clear_pending` false keeps the image's pending record (the page-wide scan's control).
    void _preserve_generation_action(const std::string& image_identity, int image_index,
                                     const ClassifiedImageTriggerCandidate& candidate,
                                     const std::string& fallback_selector, std::string_view reason,
                                     const EventCallback& event_callback = {}, bool clear_pending = true);
    /// Forgets the held control and the action comparison; pending records stay.
    void _clear_preserved_share_action();
    /// Finds the held control again (locator, selector, fallback) and re-validates it:
    /// true, false, or absent when the page could not tell.
    std::optional<bool> _preserved_share_action_is_available(const EventCallback& event_callback = {});
    /// Writes the diagnostic folder and throws GENERATED_IMAGE_ACTION_NOT_FOUND.
    [[noreturn]] void _raise_generated_image_action_not_found(const std::string& image_identity,
                                                              const EventCallback& event_callback = {});

    /// Scrolls the image into view when needed, hovers it (or its parent) and pauses briefly;
    /// the viewport state after the scroll, absent when it cannot be read.
    std::optional<ImageViewportState> _prepare_generated_image_for_action(
        const cdp::Locator& image, const std::string& image_identity,
        const EventCallback& event_callback = {});
    /// One bounded page-side pass around the image (only its edge regions when `edge_only`),
    /// judged and scored; the best control as a `roi` candidate. A spent budget ends it
    /// quietly; a stop passes on.
    RoiScanResult _find_image_action_in_roi(const BoundedGenerationLocator& image, const cdp::Box& image_box,
                                            int cycle, int image_index,
                                            const EventCallback& event_callback = {}, bool edge_only = false);
    /// Edge regions, then the padded region, then the nearest-control finder on the bounded page.
    RoiScanResult _find_image_action_with_roi_fallback(const BoundedGenerationLocator& image,
                                                       const cdp::Box& image_box,
                                                       const GenerationCandidateBudget& budget, int cycle,
                                                       int image_index,
                                                       const EventCallback& event_callback = {});

    /// The held control; the monitor keeps its public mirrors up to date.
    const PreservedShareAction& preserved_share_action() const { return _preserved_share_action; }
    PreservedShareAction& preserved_share_action() { return _preserved_share_action; }
    const std::optional<ClassifiedImageTriggerCandidate>& preserved_action_candidate() const {
        return _preserved_share_action.candidate;
    }

    // ---- Generation monitor (generation/) ----------------------------------------------

    /// Waits until the reply newer than `before` holds a finished image with its own stable
    /// action control (or, for an image without a classifiable control, a stable image and a
    /// ready composer), then returns it with a fresh snapshot. `started_monotonic` is when the
    /// prompt was sent (now when absent). Throws AutomationFailure: TIMEOUT with the time-out
    /// reason as message and its diagnostic folder, GENERATED_IMAGE_ACTION_NOT_FOUND, or a page
    /// error code; StopRequested when stopped. The callback's own exceptions pass, except on
    /// diagnostic lines.
    GenerationMonitorResult monitor_generation(
        const MessageSnapshot& before,
        std::optional<std::chrono::steady_clock::time_point> started_monotonic = std::nullopt,
        const EventCallback& event_callback = {}, int recheck_count = 0);
    /// The poll loop behind monitor_generation; its time-out is IMAGE_DETECTION_TIMEOUT.
    ImageDetection detect_generated_image(
        const MessageSnapshot& before,
        std::optional<std::chrono::steady_clock::time_point> started_monotonic = std::nullopt,
        const EventCallback& event_callback = {}, int recheck_count = 0);

    const std::optional<GenerationMonitorResult>& last_generation_result() const {
        return _last_generation_result;
    }
    /// What the last monitor call observed, written on completion and on time-out.
    const nlohmann::ordered_json& generation_diagnostics() const { return _generation_diagnostics; }
    /// The best image candidate seen so far, and the image record that holds the control.
    const std::optional<ImageCandidateRecord>& preserved_generated_image_candidate() const {
        return _preserved_generated_image_candidate;
    }
    const std::optional<ImageCandidateRecord>& preserved_generation_candidate() const {
        return _preserved_generation_candidate;
    }

    // ---- Download ----------------------------------------------------------------------

    /// Finds the detected image's own action control again, clicks it and turns what the
    /// click produced (a share dialog and its download control, or a direct download) into
    /// a validated result file in `output_dir`; closes the dialog afterwards. Throws
    /// AutomationFailure (most codes with a diagnostic folder) or StopRequested.
    DownloadResult download_generated_image(const ImageDetection& detection, const std::string& source_name,
                                            const std::filesystem::path& output_dir,
                                            const EventCallback& event_callback = {});

    /// Closes a leftover image-share dialog before the next task and answers true when
    /// neither the dialog nor its backdrop remains; otherwise throws AutomationFailure
    /// SHARE_MODAL_CLOSE_FAILED (no diagnostic folder). The composer's state is reported
    /// only: `require_composer` does not change the decision.
    bool ensure_next_task_ui_ready(bool require_composer = false, const EventCallback& event_callback = {});

    // ---- Public mirrors of the preserved share action ----------------------------------

    const std::optional<std::string>& last_action_identity() const {
        return _preserved_share_action.last_action_identity;
    }
    const std::optional<cdp::Box>& last_action_bbox() const {
        return _preserved_share_action.last_action_bbox;
    }
    const std::optional<std::string>& last_action_selector() const {
        return _preserved_share_action.last_action_selector;
    }
    int action_stable_count() const { return _preserved_share_action.action_stable_count; }

  private:
    friend class ChatGptAutomationTestAccess;
    friend class DownloadTestAccess;
    friend class GenerationPollLoop;
    friend class CandidateAnalysis;

    // ---- Frame services (automation_waits.cpp, automation_diagnostics.cpp) -------------

    /// Throws StopRequested when the stop test answers true.
    void _check_stop_required() const;
    /// Waits `ms` in slices of `slice_ms` (at least 25), testing for a stop before every
    /// slice and once at the end, also when nothing was waited.
    void _wait_interruptibly(int ms, int slice_ms = 250);
    /// Polls `condition` every 250 ms of counted time (pauses only) until it holds; throws
    /// AutomationFailure TIMEOUT with `message` (no diagnostic folder) when the time is used up.
    void _wait_for(const std::function<bool()>& condition, int timeout_ms, const std::string& message);
    /// Waits on the page's timer, or sleeps when there is no usable page.
    void _pause(int ms);
    /// Tells the chat page watch whether a new page of the service shows the chat composer.
    void _check_chat_page();

    /// Writes a diagnostic folder for a table that found nothing and throws SELECTORS_FAILED.
    [[noreturn]] void _selector_failure(std::string_view selector_name,
                                        selectors::SelectorCandidates candidates, const std::string& message);
    /// Logs a login-check result and returns it.
    LoginStatus _report(LoginStatus status);
    /// The line to the log, standard output and `event_callback`; failures of the last two are swallowed.
    static void _emit_generation_diagnostic(const std::string& line,
                                            const EventCallback& event_callback = {});
    /// "[GENERATION_ERROR] stage=... exception_type=... message=..." as a diagnostic line.
    static void _emit_generation_error(std::string_view stage, const std::exception& failure,
                                       const EventCallback& event_callback = {});

    /// Moves the step forward only; logs "[STATE_ADVANCE] ..." when it moved.
    void _set_generation_workflow_step(GenerationWorkflowStep target, std::string_view reason,
                                       const EventCallback& event_callback = {});
    /// Moves the step back only; logs "[STATE_ROLLBACK] ..." when it moved.
    void _rollback_generation_workflow_step(GenerationWorkflowStep target, std::string_view reason,
                                            const EventCallback& event_callback = {});

    /// The page, or a TargetClosedError when there is none.
    cdp::Page& _require_page() const;
    /// Whether the page exists and is open.
    bool _page_usable() const;
    /// The page's address, cleaned; empty when there is no page or it cannot be read.
    std::string _sanitized_page_url() const;

    // ---- New chat (new_chat.cpp) --------------------------------------------------------

    struct NewChatState {
        MessageSnapshot snapshot;
        std::vector<std::string> conditions;
    };
    struct NewChatFailure;

    NewChatState _start_new_chat_by_button(const MessageSnapshot& before);
    NewChatState _wait_for_new_chat_state(const MessageSnapshot& before, int timeout_ms = 0);
    std::vector<std::string> _new_chat_conditions(const MessageSnapshot& before,
                                                  const MessageSnapshot& after);
    static bool _confirms_new_chat(const std::vector<std::string>& conditions);
    bool _is_empty_new_chat(const MessageSnapshot& snapshot);
    bool _is_at_start_address() const;
    bool _button_receives_pointer(const cdp::Locator& button) const;
    [[noreturn]] void _new_chat_failure(NewChatFailure failure);

    // ---- Generation monitor (generation/) ----------------------------------------------

    /// Waits one poll interval in stoppable slices and returns the next cycle number. With
    /// a watched page and the last cycle's plan, the wait ends early when `wake_reason` says so.
    int _wait_for_next_generation_poll(int poll_cycle, int poll_ms, const EventCallback& event_callback = {},
                                       const PageChangeWatch* watch = nullptr,
                                       const WakePlan* plan = nullptr);
    /// The waking wait: up to `poll_ms`, ending early for the reason it returns.
    WakeReason _wait_for_page_change(int poll_ms, const PageChangeWatch& watch, const WakePlan& plan);
    /// The page error check against the reply newer than `before` (see PageErrorCheck).
    void _raise_page_errors(const MessageSnapshot* before, bool ignore_image_generation_failed = false);

    // ---- Snapshot (snapshot.cpp) --------------------------------------------------------

    /// Comparable form of an image address: http(s) without query and fragment, "blob:"
    /// alone, a data address up to its first comma; anything else unchanged.
    static std::string _normalize_image_src(std::string_view src);
    std::vector<std::string> _image_fingerprints();

    // ---- Attachment (attachment.cpp) ---------------------------------------------------

    /// One read of the composer's attachment signals; never throws for page problems.
    AttachmentState _read_attachment_state();
    /// Reads until two equal reads of a retained state, or until
    /// `attachment_confirmation_timeout_ms`; throws only StopRequested.
    AttachmentState _wait_for_attachment_state();
    /// The first visible send button and whether it could send now; never throws for page problems.
    SendButtonState _send_button_state();

    // ---- Prompt entry and send (prompt_input.cpp, prompt_entry.cpp, prompt_send.cpp) ------

    /// The best usable composer element; a selector failure when there is none.
    PromptInputCandidate _select_prompt_input();
    /// Types the prompt with attempt 1's or attempt 2's method and returns the method used.
    std::string _input_prompt(const PromptInputCandidate& candidate, const std::string& prompt, int attempt,
                              PromptDiagnostics& diagnostics);
    /// Reads the composer back until it matches `expected` or `deadline` passes.
    bool _poll_prompt_confirmation(const PromptInputCandidate& candidate, const std::string& expected,
                                   PromptDiagnostics& diagnostics,
                                   std::chrono::steady_clock::time_point deadline);
    /// One read-back of the composer compared with the normalised prompt.
    bool _prompt_dom_confirmed(const PromptInputCandidate& candidate, const std::string& expected,
                               PromptDiagnostics& diagnostics);
    /// The composer's text as read back (the longest reading), normalised; the raw lengths
    /// go into the diagnostics.
    std::string _prompt_read_back(const PromptInputCandidate& candidate, PromptDiagnostics& diagnostics);
    /// Empties the composer before another input, by the keyboard first and the element
    /// itself when the keys left text; whether it reads back empty.
    bool _clear_prompt_input(const PromptInputCandidate& candidate, int step_timeout_ms,
                             PromptDiagnostics& diagnostics);
    /// Writes the prompt stage's diagnostic folder and throws the failure of `code`.
    [[noreturn]] void _raise_prompt_failure(std::string_view code, std::string_view summary,
                                            const PromptDiagnostics& diagnostics,
                                            std::optional<std::int64_t> job_id,
                                            const std::string& source_name);

    // ---- Download (download/) -----------------------------------------------------------

    // Click ladder (click_ladder.cpp)
    /// Checks and clicks a control: "normal", "force" or "dom"; else ImageActionTriggerError.
    std::string _click_image_action_trigger(const cdp::Locator& trigger);
    nlohmann::ordered_json _trigger_dom_state(const cdp::Locator& trigger) const;
    ModalCounts _modal_counts();

    // Share dialog recognition (share_modal.cpp)
    cdp::Json _scan_share_modals();
    std::set<std::string> _visible_modal_keys();
    ShareModalResult _find_share_modal(const std::set<std::string>& keys_before,
                                       const EventCallback& event_callback);
    bool _modal_visible(const cdp::Locator& modal) const;
    std::optional<cdp::Locator> _find_existing_image_share_modal();

    // Share dialog closing (share_modal_close.cpp)
    bool _share_blocking_overlay_present();
    ShareModalProbe _share_modal_probe(const cdp::Locator& modal);
    void _log_share_modal_postcondition(const ShareModalProbe& state);
    bool _wait_for_share_modal_closed(const cdp::Locator& modal, int timeout_ms);
    std::optional<cdp::Locator> _find_close_control(const cdp::Locator& modal);
    void _emit_share_modal_close(std::string_view method, std::string_view action_result,
                                 const ShareModalProbe& before, const ShareModalProbe& after,
                                 const EventCallback& event_callback);
    bool _close_share_modal(const cdp::Locator& modal, const EventCallback& event_callback);
    DownloadResult _close_share_modal_after_download(DownloadResult result,
                                                     const std::optional<cdp::Locator>& modal,
                                                     const EventCallback& event_callback);
    bool _emit_next_task_ui_state(bool dialog_present, const std::optional<cdp::Locator>& modal,
                                  const EventCallback& event_callback);

    // Final download control (final_button.cpp)
    FinalDownloadResult _find_final_download_button(const cdp::Locator& modal,
                                                    const EventCallback& event_callback);
    void _emit_download_scan_candidate(const cdp::Json& facts, const std::string& selector_label,
                                       const EventCallback& event_callback);
    FinalDownloadResult _inspect_final_download_control(const cdp::Json& facts, const cdp::Locator& locator,
                                                        const std::string& selector_label,
                                                        const std::optional<std::string>& forced_label);
    std::string _click_download_control(const cdp::Locator& control);
    DownloadResult _download_from_final_button(const FinalDownloadResult& final_button,
                                               const std::string& source_name,
                                               collector::DownloadFileCollector& file_collector,
                                               const EventCallback& event_callback);

    // Re-discovery of the image and its control (rediscovery.cpp)
    std::optional<cdp::Box> _safe_bounding_box(const cdp::Locator& locator) const;
    std::optional<cdp::Locator> _resolve_image_anchor(const ImageDetection& detection);
    ClassifiedImageTriggerCandidate _rediscover_image_action(const ImageDetection& detection,
                                                             const std::string& source_name,
                                                             const EventCallback& event_callback);

    // Orchestration (orchestration.cpp)
    class DownloadListener;
    std::optional<cdp::HandlerId> _add_download_listener(std::vector<std::shared_ptr<cdp::Download>>& events);
    void _remove_download_listener(cdp::HandlerId id);
    DownloadTriggerOutcome _wait_for_trigger_outcome(
        const std::set<std::string>& keys_before, const std::vector<std::shared_ptr<cdp::Download>>& events,
        int timeout_ms, const EventCallback& event_callback);
    DownloadResult _download_after_outcome(DownloadTriggerOutcome outcome, DownloadTriggerResult trigger,
                                           const std::string& source_name,
                                           collector::DownloadFileCollector& file_collector,
                                           const collector::FileSnapshot& snapshot,
                                           const EventCallback& event_callback);

    // Collection and failure reports (collection.cpp)
    void _ensure_output_directory(const std::filesystem::path& output_dir) const;
    std::vector<collector::WatchedDirectory> _watched_download_directories(
        const std::filesystem::path& output_dir) const;
    std::unique_ptr<collector::DownloadFileCollector> _download_file_collector(
        const std::filesystem::path& output_dir, const std::string& source_name,
        const ImageDetection& detection, const EventCallback& event_callback);
    DownloadResult _collect_download_file(collector::DownloadFileCollector& file_collector,
                                          cdp::Download* event, const collector::FileSnapshot& before,
                                          const std::string& source_name, const std::string& selector,
                                          const std::optional<std::filesystem::path>& discovered_file,
                                          bool event_started, const EventCallback& event_callback);
    void _remove_raw_downloads(const collector::DownloadFileCollector& file_collector) const;
    std::vector<std::filesystem::path> _raw_downloads(
        const collector::DownloadFileCollector& file_collector) const;
    [[noreturn]] void _raise_download_failure(const DownloadFailureReport& report);
    [[noreturn]] void _raise_download_discovery_failure(const DownloadDiscoveryReport& report);
    ErrorArtifactRequest _download_report_request(std::string_view selector_name, const std::string& code,
                                                  const std::string& message,
                                                  const std::string& source_name) const;
    ReportFields _generation_report_fields() const;
    void _copy_download_field(ReportFields& fields, std::string_view name) const;
    [[noreturn]] void _throw_with_report(const ErrorArtifactRequest& request, const std::string& code,
                                         const std::string& message,
                                         const std::vector<std::filesystem::path>& evidence = {});

    // ---- Settings -----------------------------------------------------------------------

    std::shared_ptr<cdp::Page> _page;
    std::string _chatgpt_url;
    std::filesystem::path _errors_root;
    AutomationSettings _settings;
    std::vector<std::string> _security_check_selectors;
    ChatPageWatch* _chat_page_watch = nullptr;

    // ---- Attachment and prompt (written by attachment and prompt entry) ----------------

    AttachmentPromptState _attachment_and_prompt;
    /// While a follow-up is typed: the message carries no photograph to keep.
    bool _prompt_without_attachment = false;

    // ---- Workflow step --------------------------------------------------------------------

    GenerationWorkflowStep _generation_workflow_step = GenerationWorkflowStep::INITIAL;

    // ---- Generation (generation monitor, action validation) ------------------------------

    nlohmann::ordered_json _generation_diagnostics = nlohmann::ordered_json::object();
    std::optional<GenerationMonitorResult> _last_generation_result;
    std::optional<std::string> _generation_diagnostic_stage;
    std::optional<std::chrono::steady_clock::time_point> _generation_first_seen_monotonic;
    int _generation_action_stable_count = 0;
    std::optional<std::string> _generation_previous_action_signature;
    std::string _preserved_generated_image_dom_identity;
    std::optional<ImageCandidateRecord> _preserved_generated_image_candidate;
    std::optional<ImageCandidateRecord> _preserved_generation_candidate;

    // ---- Image action (image_action/) -----------------------------------------------------

    PreservedShareAction _preserved_share_action;
    std::map<std::string, GenerationActionPendingState> _generation_action_pending_states;

    // ---- Download (download/) ---------------------------------------------------------------

    DownloadCallState _download;
};

}  // namespace morvane
