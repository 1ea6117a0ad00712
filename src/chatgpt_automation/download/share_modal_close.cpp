// Closing the share dialog, verified: the dialog is marked, closed by its close
// control or Escape, and only counts as closed once neither the dialog nor a
// backdrop of its own still blocks the page.

#include <chrono>
#include <thread>

#include "cdp/errors.h"
#include "cdp/input.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/download/download_support.h"
#include "error_detector/error_codes.h"
#include "generated_image_download/image_trigger_candidate.h"
#include "logger/logger.h"
#include "selectors/selectors.h"

namespace morvane {

namespace {

using download::flag;

// Applies to the button and to Escape separately, so a dialog that resists both costs about six
// seconds of waiting plus the page calls.
constexpr int CLOSE_WAIT_MS = 3000;
constexpr int CLOSE_POLL_MS = 100;
// Limits the composer's box read in _emit_next_task_ui_state. It can be this short because the
// composer's state does not affect the decision there.
constexpr int CLOSE_TEXT_TIMEOUT_MS = 50;
constexpr int PAGE_CALL_TIMEOUT_MS = 3000;

// Inside the dialog, in order; the last one only counts with an icon at the top right.
const std::vector<std::string> CLOSE_CONTROL_SELECTORS = {
    "button[aria-label*='Close']",
    "button[aria-label*='close']",
    "button[aria-label*='닫기']",
    "[role='button'][aria-label*='Close']",
    "[role='button'][aria-label*='close']",
    "[role='button'][aria-label*='닫기']",
    "button[title*='Close']",
    "button[title*='닫기']",
    "button[data-testid*='close']",
    "button",
};

// A substring test on folded text, so "Close dialog" and "닫기" both count.
bool is_close_word(const std::string& text) {
    const std::string folded = download::case_fold(text);
    return folded.find("close") != std::string::npos || folded.find("닫기") != std::string::npos;
}

// The control's right edge must reach 70 percent of the dialog's width and its top must lie within
// the upper 30 percent. For a dialog at 100, 100 sized 400 by 300 that means a right edge of at
// least 380 and a top of at most 190. A button hanging over the corner counts too; without a
// dialog box the answer is false.
bool at_top_right(const std::optional<cdp::Box>& dialog, const cdp::Box& control) {
    return dialog && control.x + control.width >= dialog->x + 0.7 * dialog->width &&
           control.y <= dialog->y + 0.3 * dialog->height;
}

}  // namespace

// The page script judges each overlay; this side logs and counts the verdicts. The counts stay in
// _download.last_share_overlay_counts, where the two logging methods below pick them up, so each
// call replaces what they will report.
bool ChatGptAutomation::_share_blocking_overlay_present() {
    try {
        const cdp::Json entries = _require_page().evaluate(download::page_script("share_overlay_probe.js"),
                                                           nullptr, PAGE_CALL_TIMEOUT_MS);
        ShareOverlayCounts counts;
        for (const cdp::Json& entry : entries) {
            const bool blocking = entry.value("blocking", false);
            _emit_generation_diagnostic(
                "[SHARE_OVERLAY_EVAL] identity=" + entry.value("identity", std::string()) +
                " bbox=" + download::box_text(box_from_json(entry.value("box", cdp::Json(nullptr)))) +
                " preexisting=false same_modal_root=" + flag(entry.value("same_root", false)) +
                " dialog_related=" + flag(entry.value("related", false)) +
                " pointer_events=" + flag(entry.value("pointer_events", false)) +
                " fixed_inset=" + flag(entry.value("fixed_inset", false)) +
                " has_backdrop_style=" + flag(entry.value("backdrop_style", false)) +
                " blocks_composer_point=" + flag(entry.value("blocks_centre", false)) + " decision=" +
                (blocking ? "BLOCKING" : "IGNORED") + " reason=" + entry.value("reason", std::string()));
            ++counts.overlay_candidate_count;
            // Each entry goes into exactly one of the two counters, so blocking plus ignored
            // equals the candidate count.
            ++(blocking ? counts.share_blocking_overlay_count : counts.ignored_overlay_count);
        }
        _download.last_share_overlay_counts = counts;
        return counts.share_blocking_overlay_count > 0;
    } catch (const std::exception& failure) {
        logging::debug("Share-specific overlay probe unavailable", download::DOWNLOADING_STAGE);
        _emit_generation_diagnostic(
            "[SHARE_OVERLAY_EVAL] phase=probe decision=IGNORED reason=probe_exception exception=" +
            logging::failure_type_name(failure) + ": " + download::one_line(failure.what()));
        // Zeros replace the counts of an earlier probe, so the log lines do not show stale
        // numbers. A failed probe reads as no overlay, which leaves the verdict to the dialog's
        // own visibility.
        _download.last_share_overlay_counts = ShareOverlayCounts{};
        return false;
    }
}

// Reads the dialog first and the overlays second, so the pair is not one instant of the page. The
// overlay probe runs even while the dialog is visible, which keeps the stored counts fresh.
ShareModalProbe ChatGptAutomation::_share_modal_probe(const cdp::Locator& modal) {
    const bool dialog_visible = _modal_visible(modal);
    return {dialog_visible, _share_blocking_overlay_present()};
}

// Call it right after _share_modal_probe: the state comes in as an argument, but the overlay
// counts are those of the latest probe.
void ChatGptAutomation::_log_share_modal_postcondition(const ShareModalProbe& state) {
    const ShareOverlayCounts counts = _download.last_share_overlay_counts.value_or(ShareOverlayCounts{});
    // When no probe has stored counts yet, the number is derived from the state as 1 or 0.
    const int blocking = _download.last_share_overlay_counts ? counts.share_blocking_overlay_count
                                                             : (state.backdrop_present ? 1 : 0);
    _emit_generation_diagnostic(
        "[SHARE_MODAL_POSTCONDITION] dialog_present=" + std::string(flag(state.dialog_visible)) +
        " captured_backdrop_present=" + flag(state.backdrop_present) +
        " visible_share_control_count=0 generic_overlay_count=" +
        std::to_string(counts.overlay_candidate_count) +
        " ignored_generic_overlay_count=" + std::to_string(counts.ignored_overlay_count) +
        " share_blocking_overlay_count=" + std::to_string(blocking) +
        (state.closed() ? " result=SUCCESS reason=share_instance_closed"
                        : " result=BLOCKED reason=share_instance_present"));
    // The marker stays while the dialog is open, so it is still on the page during the Escape
    // attempt. Once closed, it is removed by a search of the whole document, since the dialog's
    // own locator may no longer find anything.
    if (!state.closed()) return;
    try {
        _require_page().evaluate(
            "() => { for (const element of document.querySelectorAll('[data-morvane-share-root]'))"
            " element.removeAttribute('data-morvane-share-root'); return true; }",
            nullptr, PAGE_CALL_TIMEOUT_MS);
    } catch (const cdp::Error&) {
        logging::debug("Share modal instance marker cleanup failed", download::DOWNLOADING_STAGE);
    }
}

// Probes before the first pause, so an already closed dialog returns at once.
bool ChatGptAutomation::_wait_for_share_modal_closed(const cdp::Locator& modal, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (_share_modal_probe(modal).closed()) return true;
        try {
            _require_page().wait_for_timeout(CLOSE_POLL_MS);
        } catch (const cdp::Error&) {
            // If the page cannot perform the wait, a plain sleep keeps the loop from probing
            // without a pause until the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(CLOSE_POLL_MS));
        }
    }
    // One more probe after the deadline catches a dialog that closed during the last pause, and
    // gives a real answer even for a timeout of zero.
    return _share_modal_probe(modal).closed();
}

// Returns the first usable control in pass order, so the order of CLOSE_CONTROL_SELECTORS
// expresses preference. A cdp::Error passes to _close_share_modal, which then goes on without a
// button.
std::optional<cdp::Locator> ChatGptAutomation::_find_close_control(const cdp::Locator& modal) {
    const cdp::Json scan = modal.evaluate(
        download::page_script("close_control_scan.js"),
        {{"dialog_steps", modal.steps()}, {"selectors", CLOSE_CONTROL_SELECTORS}}, PAGE_CALL_TIMEOUT_MS);
    const auto dialog_box = box_from_json(scan.value("dialog_box", cdp::Json(nullptr)));
    for (const cdp::Json& pass : scan.value("passes", cdp::Json::array())) {
        const std::string selector = pass.value("selector", std::string());
        for (const cdp::Json& match : pass.value("matches", cdp::Json::array())) {
            const auto box = box_from_json(match.value("box", cdp::Json(nullptr)));
            if (!match.value("visible", false) || !box || !match.value("enabled", false)) continue;
            // The space between the two texts prevents a close word from forming across their
            // border, as "clo" and "se" would.
            const bool semantic =
                is_close_word(match.value("words", std::string()) + " " + match.value("text", std::string()));
            // A close word is enough wherever the control sits. Without one, the control needs
            // both an icon and a place at the top right, which keeps the bare "button" selector
            // from picking a download or copy button.
            if (semantic || (match.value("has_icon", false) && at_top_right(dialog_box, *box)))
                return modal.locator(selector).nth(match.value("index", 0));
        }
    }
    return std::nullopt;
}

// The action_result describes the attempt, while result comes from the state afterwards. The two
// can differ: a dialog that vanishes just after the wait gave up is logged as TIMEOUT with
// SUCCESS.
void ChatGptAutomation::_emit_share_modal_close(std::string_view method, std::string_view action_result,
                                                const ShareModalProbe& before, const ShareModalProbe& after,
                                                const EventCallback& event_callback) {
    const ShareOverlayCounts counts = _download.last_share_overlay_counts.value_or(ShareOverlayCounts{});
    std::string line = "[SHARE_MODAL_CLOSE] method=" + std::string(method);
    if (!action_result.empty()) line += " action_result=" + std::string(action_result);
    line += std::string(" result=") + (after.closed() ? "SUCCESS" : "FAILED") +
            " dialog_visible_before=" + flag(before.dialog_visible) +
            " dialog_visible_after=" + flag(after.dialog_visible) +
            " overlay_present_before=" + flag(before.backdrop_present) +
            " overlay_present_after=" + flag(after.backdrop_present);
    if (action_result == "CLICKED" || action_result == "TIMEOUT")
        line += " share_blocking_overlay_after=" + std::string(after.backdrop_present ? "1" : "0") +
                " ignored_overlay_count=" + std::to_string(counts.ignored_overlay_count);
    _emit_generation_diagnostic(line, event_callback);
}

// Tries the close control first and Escape second. After each attempt a fresh probe decides, not
// the click's own outcome, so a click that failed because the dialog vanished still counts as
// closed.
bool ChatGptAutomation::_close_share_modal(const cdp::Locator& modal, const EventCallback& event_callback) {
    // Taken before anything is touched, as the "before" half of the button attempt's log line.
    ShareModalProbe before = _share_modal_probe(modal);
    try {
        // The root marker goes on the dialog's parent, or on the dialog itself when it has none.
        // Closing continues even if marking fails.
        modal.evaluate(
            "(dialog) => { (dialog.parentElement || dialog).setAttribute('data-morvane-share-root', 'true');"
            " dialog.setAttribute('data-morvane-share-dialog', 'true'); return true; }",
            nullptr, PAGE_CALL_TIMEOUT_MS);
    } catch (const cdp::Error&) {
        logging::debug("Share modal instance marker unavailable", download::DOWNLOADING_STAGE);
    }

    std::optional<cdp::Locator> close_control;
    try {
        close_control = _find_close_control(modal);
    } catch (const cdp::Error&) {
        close_control.reset();
    }
    if (close_control) {
        try {
            close_control->click(PAGE_CALL_TIMEOUT_MS);
            const bool closed = _wait_for_share_modal_closed(modal, CLOSE_WAIT_MS);
            // Probed again because the log and the return value need the dialog and overlay states
            // separately, and the wait returns only a single bool.
            const ShareModalProbe after = _share_modal_probe(modal);
            _log_share_modal_postcondition(after);
            _emit_share_modal_close("dialog_close_button", closed ? "CLICKED" : "TIMEOUT", before, after,
                                    event_callback);
            if (after.closed()) return true;
        } catch (const cdp::Error&) {
            // Reached when the click or the wait fails with cdp::Error, for instance because the
            // dialog left the document during the click. If the probe still finds it, control
            // falls through to Escape.
            logging::debug("Share modal close button click failed", download::DOWNLOADING_STAGE);
            const ShareModalProbe after = _share_modal_probe(modal);
            _log_share_modal_postcondition(after);
            _emit_share_modal_close("dialog_close_button", "DETACHED_AFTER_CLICK", before, after,
                                    event_callback);
            if (after.closed()) return true;
        }
    }

    // The dialog may have closed late or on its own. Escape goes to the page's keyboard and not to
    // the dialog, so sending it without need could act on something else that has the focus.
    before = _share_modal_probe(modal);
    if (before.closed()) {
        _emit_share_modal_close("dialog_close_button", "", before, before, event_callback);
        return true;
    }

    bool closed = false;
    try {
        _require_page().keyboard().press("Escape");
        closed = _wait_for_share_modal_closed(modal, CLOSE_WAIT_MS);
    } catch (const cdp::Error&) {
        // A failed key press is not final; the probe below settles whether the dialog is gone.
        closed = false;
    }
    const ShareModalProbe after = _share_modal_probe(modal);
    _log_share_modal_postcondition(after);
    _emit_share_modal_close("escape", closed ? "CLICKED" : "TIMEOUT", before, after, event_callback);
    return after.closed();
}

// Passes the result through unchanged when there is no dialog or it is no longer visible; overlays
// are not probed in that case. If closing fails, the exception takes the place of the finished
// download's result.
DownloadResult ChatGptAutomation::_close_share_modal_after_download(DownloadResult result,
                                                                    const std::optional<cdp::Locator>& modal,
                                                                    const EventCallback& event_callback) {
    if (!modal || !_modal_visible(*modal)) return result;
    if (!_close_share_modal(*modal, event_callback))
        throw AutomationFailure(classify_error("SHARE_MODAL_CLOSE_FAILED",
                                               "Image share dialog remained open after download completion"));
    return result;
}

// Returns true or throws, and does not return false. A leftover dialog is closed first, then the
// page state is checked and logged.
bool ChatGptAutomation::ensure_next_task_ui_ready(bool require_composer,
                                                  const EventCallback& event_callback) {
    // The composer is reported, never decisive: a slow composer is the next step's to wait for.
    static_cast<void>(require_composer);
    const std::optional<cdp::Locator> leftover = _find_existing_image_share_modal();
    if (leftover && !_close_share_modal(*leftover, event_callback)) {
        // Logged before the throw so that the blocked state is on record; dialog_present is passed
        // as true because closing has just failed.
        _emit_next_task_ui_state(true, leftover, event_callback);
        throw AutomationFailure(
            classify_error("SHARE_MODAL_CLOSE_FAILED", "Previous image share dialog could not be closed"));
    }
    // Checked again after a successful close, in case the dialog has come back. With no leftover
    // dialog this is false without a page call.
    const bool dialog_present = leftover && _modal_visible(*leftover);
    if (!_emit_next_task_ui_state(dialog_present, leftover, event_callback))
        throw AutomationFailure(classify_error("SHARE_MODAL_CLOSE_FAILED",
                                               "Previous image share dialog or overlay is still present"));
    return true;
}

bool ChatGptAutomation::_emit_next_task_ui_state(bool dialog_present,
                                                 const std::optional<cdp::Locator>& modal,
                                                 const EventCallback& event_callback) {
    // Overlays matter only when a share dialog was found. Without one they are not probed and
    // cannot block the next task.
    const bool backdrop_present = modal && _share_blocking_overlay_present();
    bool composer_ready = false;
    try {
        // A missing input or a failed read leaves composer_ready false, which shows in the log
        // line but has no part in ready.
        if (const auto input = selectors::find_first_selector(_require_page(), "MESSAGE_INPUT_SELECTORS",
                                                              selectors::MESSAGE_INPUT_SELECTORS)) {
            const auto box = input->locator.bounding_box(CLOSE_TEXT_TIMEOUT_MS);
            composer_ready =
                input->locator.is_enabled(PAGE_CALL_TIMEOUT_MS) && box && box->width > 0 && box->height > 0;
        }
    } catch (const cdp::Error&) {
        composer_ready = false;
    }
    const bool ready = !dialog_present && !backdrop_present;
    _emit_generation_diagnostic("[NEXT_TASK_UI_READY] dialog_present=" + std::string(flag(dialog_present)) +
                                    " overlay_present=" + flag(backdrop_present) + " composer_ready=" +
                                    flag(composer_ready) + " decision=" + (ready ? "CONTINUE" : "BLOCKED"),
                                event_callback);
    return ready;
}

}  // namespace morvane
