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
// Later concerns (attachment, prompt, generation monitor, download ...) add their own
// files with their members declared in the marked sections below.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/locator.h"
#include "chatgpt_automation/automation_settings.h"
#include "chatgpt_automation/automation_types.h"
#include "chatgpt_automation/generation/generation_records.h"
#include "error_detector/error_report_fields.h"
#include "models/models.h"
#include "selectors/selector_tables.h"

namespace cdp {
class Page;
}

namespace morvane {

class ChatGptAutomationTestAccess;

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

    /// Starts and confirms an empty conversation and returns its snapshot. Throws
    /// AutomationFailure NEW_CHAT_START_FAILED (always with a diagnostic folder, the finer
    /// reason in its report) or StopRequested. `job_id` and `source_name` label the report.
    MessageSnapshot start_new_chat(std::optional<std::int64_t> job_id = std::nullopt,
                                   const std::string& source_name = {});

    /// Counts and identities of the page's messages and images; never throws for page problems.
    MessageSnapshot capture_snapshot();

    // ---- Attachment, prompt entry and send ----------------------------------------------
    // (attachment and prompt entry declare their public operations here)

    // ---- Image action discovery, validation and preservation ---------------------------
    // (the image-action concern declares its public operations here)

    // ---- Generation monitor ------------------------------------------------------------
    // (the generation monitor declares its public operations here)

    // ---- Download ----------------------------------------------------------------------
    // (the download flow declares its public operations here)

    // ---- Public mirrors of the preserved share action ----------------------------------

    const std::optional<std::string>& last_action_identity() const { return _last_action_identity; }
    const std::optional<cdp::Box>& last_action_bbox() const { return _last_action_bbox; }
    const std::optional<std::string>& last_action_selector() const { return _last_action_selector; }
    int action_stable_count() const { return _action_stable_count; }

  private:
    friend class ChatGptAutomationTestAccess;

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

    // ---- Snapshot (snapshot.cpp) --------------------------------------------------------

    /// Comparable form of an image address: http(s) without query and fragment, "blob:"
    /// alone, a data address up to its first comma; anything else unchanged.
    static std::string _normalize_image_src(std::string_view src);
    std::vector<std::string> _image_fingerprints();

    // ---- Settings -----------------------------------------------------------------------

    std::shared_ptr<cdp::Page> _page;
    std::string _chatgpt_url;
    std::filesystem::path _errors_root;
    AutomationSettings _settings;
    std::vector<std::string> _security_check_selectors;

    // ---- Attachment and prompt (written by attachment and prompt entry) ----------------
    // Prompt entry adds `_last_prompt_diagnostics` (PromptDiagnostics) here.

    std::string _attached_filename;
    std::optional<std::int64_t> _last_prompt_job_id;
    std::string _last_prompt_source_name;

    // ---- Workflow step --------------------------------------------------------------------

    GenerationWorkflowStep _generation_workflow_step = GenerationWorkflowStep::INITIAL;

    // ---- Generation (generation monitor, action validation) ------------------------------
    // The monitor adds `_generation_action_pending_states`,
    // `_preserved_generated_image_candidate` and `_preserved_generation_candidate` here,
    // each cleared by reset_generation_workflow_state.

    nlohmann::ordered_json _generation_diagnostics = nlohmann::ordered_json::object();
    std::optional<GenerationMonitorResult> _last_generation_result;
    std::optional<std::string> _generation_diagnostic_stage;
    std::optional<std::chrono::steady_clock::time_point> _generation_first_seen_monotonic;
    int _generation_action_stable_count = 0;
    std::optional<std::string> _generation_previous_action_signature;
    std::string _preserved_generated_image_dom_identity;

    // ---- Preserved share action -----------------------------------------------------------

    std::string _preserved_share_action_identity;
    std::optional<cdp::Locator> _preserved_share_action_locator;
    std::optional<cdp::Box> _preserved_share_action_bbox;
    std::string _preserved_share_action_type;
    int _preserved_share_action_image_index = -1;
    std::string _preserved_share_action_selector;
    std::string _preserved_share_action_fallback_selector;
    std::string _preserved_share_action_aria_label;
    std::string _preserved_share_action_data_testid;
    std::string _preserved_share_action_scope;
    bool _preserved_share_action_structurally_linked = false;
    std::string _preserved_action_invalid_reason;
    std::optional<std::string> _last_action_identity;
    std::optional<cdp::Box> _last_action_bbox;
    std::optional<std::string> _last_action_selector;
    int _action_stable_count = 0;

    // ---- Download ---------------------------------------------------------------------------

    std::vector<std::string> _download_rejection_reasons;
    ReportFields _download_diagnostics;
    std::vector<nlohmann::ordered_json> _trigger_candidate_diagnostics;
    std::optional<nlohmann::ordered_json> _last_share_overlay_counts;
};

}  // namespace morvane
