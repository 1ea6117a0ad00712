// The share dialog's own download control: found by the control selectors, else
// by a walk from a label word to its ancestors and the controls inside them;
// pressed while a download is expected, and the result handed to the collector.

#include "cdp/download.h"
#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/download/download_support.h"
#include "generated_image_download/download_file_collector.h"
#include "generated_image_download/image_trigger_candidate.h"
#include "logger/logger.h"

namespace morvane {

namespace {

using download::case_fold;
using download::contains_any;
using download::text_of;

// Limits the one script call of the search. When it runs out as a cdp::Error, the search ends with
// no button found.
constexpr int FINAL_BUTTON_SCAN_TIMEOUT_MS = 5000;

// Sent to the page script and reused in "text=" locators, so the letter case is kept here. Each
// word, once folded, must match an entry of DOWNLOAD_WORDS, because the inspection relies on that
// for forced labels.
const std::vector<std::string> LABEL_WORDS = {"다운로드", "Download", "download", "저장", "Save"};
const std::vector<std::string_view> DOWNLOAD_WORDS = {"다운로드", "download", "저장", "save"};
// Searched as substrings of folded text, so entries must be lower case. They outrank the download
// words: "Share download" contains "share" and is rejected.
const std::vector<std::string_view> EXCLUDED_WORDS = {"링크 복사", "copy link", "linkedin", "reddit",
                                                      "close",     "닫기",      "share",    "공유"};
// The order is part of the contract with the page script: its "wrappers" lists are matched to
// these selectors by position, so wrappers[2] belongs to "[role='button']".
const std::vector<std::string> CONTROL_SELECTORS = {"button", "a", "[role='button']", "[role='link']"};

/// One element met by the search, with where it was found and how to address it again.
struct FinalControlCandidate {
    cdp::Json facts;
    cdp::Locator locator;
    std::string label;  ///< the selector label it is reported under
    // Set for controls met inside an ancestor of a label word. It stands in for the control's own
    // text, so a button that shows just an icon can still qualify.
    std::optional<std::string> forced_label;
};

}  // namespace

// Runs before the candidate is inspected, so rejected elements appear in the diagnostics too. Page
// texts are cut to fixed lengths to keep the line bounded.
void ChatGptAutomation::_emit_download_scan_candidate(const cdp::Json& facts,
                                                      const std::string& selector_label,
                                                      const EventCallback& event_callback) {
    const auto box = box_from_json(facts.value("box", cdp::Json(nullptr)));
    _emit_generation_diagnostic(
        "[DOWNLOAD_SCAN] candidate tag=" + cut_text(text_of(facts, "tag"), 40) + " role=" +
            cut_text(text_of(facts, "role"), 40) + " aria=" + cut_text(text_of(facts, "aria"), 80) +
            " text=" + cut_text(text_of(facts, "text"), 120) + " data-testid=" +
            cut_text(text_of(facts, "testid"), 80) + " title=" + cut_text(text_of(facts, "title"), 80) +
            " bbox=" + download::box_text(box) + " visible=" + download::flag(facts.value("visible", false)) +
            " enabled=" + download::flag(facts.value("enabled", false)) + " selector=" + selector_label,
        event_callback);
}

// Decides from the scanned facts alone, without asking the page again. Every rejection returns a
// default result with final_button_found false; just the visibility and enabled checks also record
// a reason.
FinalDownloadResult ChatGptAutomation::_inspect_final_download_control(
    const cdp::Json& facts, const cdp::Locator& locator, const std::string& selector_label,
    const std::optional<std::string>& forced_label) {
    _emit_generation_diagnostic("[ENTER] function=_inspect_final_download_control");
    // Missing facts count against the element: without a "visible" field or a box it is treated as
    // not visible.
    if (!facts.value("visible", false) || facts.value("box", cdp::Json(nullptr)).is_null()) {
        _download.rejection_reasons.emplace_back("not_visible");
        return {};
    }
    // Any one of three signs rules the control out, and a missing "enabled" field counts as
    // disabled. An absent aria-disabled value arrives as an empty string, which does not say
    // "true".
    if (!facts.value("enabled", false) || facts.value("disabled_attribute", false) ||
        download::aria_disabled_true(text_of(facts, "aria_disabled"))) {
        _download.rejection_reasons.emplace_back("disabled");
        return {};
    }
    const std::string tag = case_fold(text_of(facts, "tag"));
    const std::string role = case_fold(text_of(facts, "role"));
    // A forced label from LABEL_WORDS makes the download word test below succeed by itself, so the
    // exclusions and the clickable test decide for such controls.
    const std::string label = forced_label ? *forced_label : text_of(facts, "text");
    const std::string aria = text_of(facts, "aria");
    const std::string title = text_of(facts, "title");
    // The blanks keep words of neighbouring fields from running together. With label "Save" and
    // aria "Share image" the text starts "save share image", so "save" qualifies it but "share"
    // then rejects it.
    const std::string semantic = case_fold(label + " " + aria + " " + title + " " + text_of(facts, "testid"));
    const bool clickable = tag == "a" || tag == "button" || role == "link" || role == "button";
    // A div with role "button" passes the clickable test, a plain div does not. No rejection
    // reason is stored here, since elements without a matching word are simply not download
    // controls.
    if (!contains_any(semantic, DOWNLOAD_WORDS) || contains_any(semantic, EXCLUDED_WORDS) || !clickable)
        return {};
    return {true, locator, selector_label, cut_text(label, 80), cut_text(aria, 80), cut_text(title, 80)};
}

// Gathers the facts of all candidates in one script call, rebuilds a locator for each, then
// inspects them in order. Selector matches come before label walk matches, so a label word matters
// when no selector match qualifies.
FinalDownloadResult ChatGptAutomation::_find_final_download_button(const cdp::Locator& modal,
                                                                   const EventCallback& event_callback) {
    _emit_generation_diagnostic("[ENTER] function=_find_final_download_button", event_callback);
    _emit_generation_diagnostic("[DOWNLOAD_SCAN] start", event_callback);
    // Reasons are collected per search; without this, rejections of an earlier search would mix
    // with the new ones.
    _download.rejection_reasons.clear();

    std::vector<std::string> selectors(selectors::FINAL_DOWNLOAD_BUTTON_SELECTORS.begin(),
                                       selectors::FINAL_DOWNLOAD_BUTTON_SELECTORS.end());
    cdp::Json scan;
    try {
        scan = modal.evaluate(download::page_script("final_control_scan.js"),
                              {{"dialog_steps", modal.steps()},
                               {"selectors", selectors},
                               {"label_words", LABEL_WORDS},
                               {"control_selectors", CONTROL_SELECTORS}},
                              FINAL_BUTTON_SCAN_TIMEOUT_MS);
    } catch (const cdp::Error&) {
        logging::debug("Final download selector failed selector=*", download::DOWNLOADING_STAGE);
        return {};
    }

    // Every element in search order; the first usable one ends the search.
    std::vector<FinalControlCandidate> candidates;
    for (const cdp::Json& pass : scan.value("selector_pass", cdp::Json::array())) {
        const std::string selector = pass.value("selector", std::string());
        // An error in one selector's pass is logged and the loop goes on, so the other selectors
        // still get their chance.
        if (pass.contains("error"))
            logging::debug("Final download selector failed selector=" + selector,
                           download::DOWNLOADING_STAGE);
        for (const cdp::Json& match : pass.value("matches", cdp::Json::array()))
            candidates.push_back(
                {match, modal.locator(selector).nth(match.value("index", 0)), selector, std::nullopt});
    }
    for (const cdp::Json& walk : scan.value("label_walk", cdp::Json::array())) {
        const std::string word = walk.value("word", std::string());
        if (walk.contains("error"))
            logging::debug("Final download label traversal failed label=" + word,
                           download::DOWNLOADING_STAGE);
        for (const cdp::Json& match : walk.value("matches", cdp::Json::array())) {
            cdp::Locator current = modal.locator("text=" + word).nth(match.value("index", 0));
            for (const cdp::Json& level : match.value("levels", cdp::Json::array())) {
                const std::string depth = std::to_string(level.value("level", 0));
                // Each level above 0 adds one parent step to the locator of the level before.
                // Levels must therefore arrive in ascending order without gaps: after levels 0, 1
                // and 2, current stands two parents above the label element.
                if (level.value("level", 0) > 0) current = current.locator("xpath=..");
                // The ancestor itself gets no forced label, so it has to qualify by its own text,
                // aria, title or test id.
                candidates.push_back({level.value("self", cdp::Json::object()), current,
                                      "text=" + word + ":ancestor(" + depth + ")", std::nullopt});
                const cdp::Json wrappers = level.value("wrappers", cdp::Json::array());
                // Bounded by both sizes, so an answer with fewer lists than selectors is not read
                // past its end.
                for (std::size_t s = 0; s < CONTROL_SELECTORS.size() && s < wrappers.size(); ++s) {
                    // Controls under this level carry the label word as forced label. A button one
                    // level above "Save" is reported as "text=Save:wrapper(1) button".
                    for (const cdp::Json& control : wrappers[s])
                        candidates.push_back(
                            {control, current.locator(CONTROL_SELECTORS[s]).nth(control.value("index", 0)),
                             "text=" + word + ":wrapper(" + depth + ") " + CONTROL_SELECTORS[s], word});
                }
            }
        }
    }

    // Candidates after the first accepted one are neither logged nor inspected.
    for (const FinalControlCandidate& candidate : candidates) {
        _emit_download_scan_candidate(candidate.facts, candidate.label, event_callback);
        FinalDownloadResult result = _inspect_final_download_control(candidate.facts, candidate.locator,
                                                                     candidate.label, candidate.forced_label);
        if (result.final_button_found) {
            _emit_generation_diagnostic("[DOWNLOAD_SCAN] selected selector=" + result.final_button_selector +
                                            " aria=" + result.aria_label + " text=" + result.label,
                                        event_callback);
            return result;
        }
    }
    return {};
}

// Presses the control through the same click helper as the image action and passes on its answer,
// which the final button step ignores.
std::string ChatGptAutomation::_click_download_control(const cdp::Locator& control) {
    _emit_generation_diagnostic("[ENTER] function=_click_download_control");
    return _click_image_action_trigger(control);
}

// Takes a snapshot, registers the expected download, clicks, waits for the event and hands over to
// the collector. Pass a result whose final_button_found is true: the locator is dereferenced
// without a check.
DownloadResult ChatGptAutomation::_download_from_final_button(
    const FinalDownloadResult& final_button, const std::string& source_name,
    collector::DownloadFileCollector& file_collector, const EventCallback& event_callback) {
    _emit_generation_diagnostic("[ENTER] function=_download_from_final_button", event_callback);
    // Must come before the click, so that files the click produces can be told from those already
    // present.
    const collector::FileSnapshot before = file_collector.snapshot();
    // The wait for the event never exceeds the whole download limit: a grace of 5000 with a
    // timeout of 3000 gives 3000.
    const int event_timeout_ms = std::min(_settings.download_event_grace_ms, _settings.download_timeout_ms);
    const std::string& selector = final_button.final_button_selector;

    _emit_generation_diagnostic("[DOWNLOAD_CLICK] start selector=" + selector, event_callback);
    logging::info("FINAL_EXPECT_DOWNLOAD_REGISTERED=True", download::DOWNLOADING_STAGE);
    _download.diagnostics.set("final_expect_download_registered", true);

    std::shared_ptr<cdp::Download> event;
    try {
        // Registered before the click, because a download may start while the click is still
        // running and its event would otherwise be missed.
        cdp::DownloadExpectation expectation = _require_page().expect_download(event_timeout_ms);
        _click_download_control(*final_button.final_button_locator);
        _emit_generation_diagnostic("[DOWNLOAD_CLICK] success", event_callback);
        // Reached after the click has returned, so a click that throws leaves the workflow step
        // and the clicked flag unset.
        _set_generation_workflow_step(GenerationWorkflowStep::DOWNLOAD_ACTION_CLICKED,
                                      "final_download_action_clicked");
        _download.diagnostics.set("final_download_button_clicked", true);
        logging::info("FINAL_DOWNLOAD_BUTTON_CLICKED=True", download::DOWNLOADING_STAGE);
        logging::info("FINAL_DOWNLOAD_CLICKED=True", download::DOWNLOADING_STAGE);
        // The inner try keeps a missing event apart from a failed click; in the outer handler it
        // would be reported as FINAL_DOWNLOAD_CLICK_FAILED.
        try {
            event = expectation.value();
        } catch (const cdp::Error&) {
            event.reset();  // no event in time: the watched folders may still receive the file
        }
    } catch (const std::exception& failure) {
        _emit_generation_diagnostic(
            "[DOWNLOAD_CLICK] failed exception=" + logging::failure_type_name(failure) + ": " +
                download::one_line(failure.what()),
            event_callback);
        // The two flags are event_started and event_received: a download was being expected, but
        // none was obtained.
        _raise_download_failure({"FINAL_DOWNLOAD_CLICK_FAILED", "Final download control could not be clicked",
                                 source_name, selector, true, false});
    }

    if (event) {
        logging::info("FINAL_DOWNLOAD_EVENT_RECEIVED=True DOWNLOAD_STRATEGY_SELECTED=modal_event",
                      download::DOWNLOADING_STAGE);
        _download.diagnostics.set("final_download_event_received", true);
        _download.diagnostics.set("download_strategy_selected", "modal_event");
    } else {
        logging::info("FINAL_DOWNLOAD_EVENT_RECEIVED=False", download::DOWNLOADING_STAGE);
        _download.diagnostics.set("final_download_event_received", false);
    }
    // The event pointer is null when none came in time, leaving the collector and the earlier
    // snapshot to go by. The local shared pointer keeps the download alive during this call.
    return _collect_download_file(file_collector, event.get(), before, source_name, selector, std::nullopt,
                                  true, event_callback);
}

}  // namespace morvane
