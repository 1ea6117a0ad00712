// Recognising the share dialog among the page's open layers: the keys of the
// dialogs visible before the click, the search for a new one, and the search
// for a leftover image-share dialog before the next task.

#include <cmath>
#include <set>

#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/download/download_support.h"
#include "generated_image_download/image_trigger_candidate.h"
#include "logger/logger.h"

namespace morvane {

namespace {

using download::case_fold;
using download::contains_any;
using download::flag;
using download::text_of;

// A visibility read never waits for the dialog; its bound only keeps a hung page from
// stalling the download. Kept well above a round trip, so that a busy machine never
// turns a visible dialog into an absent one (and leaves it open after the download).
constexpr int MODAL_VISIBLE_TIMEOUT_MS = 1000;
// Bounds one scan of the page, which covers all selectors in a single evaluation.
constexpr int SHARE_MODAL_SCAN_TIMEOUT_MS = 5000;

// Searched in case-folded text, so entries must be written in folded form. The number found also
// drives the score in _find_share_modal.
const std::vector<std::string_view> TEXT_SIGNALS = {"다운로드",  "download", "링크 복사",
                                                    "copy link", "linkedin", "reddit"};
// Required in addition to a text signal. "save" alone is no signal, but "copy link" together with
// "save" passes both tests.
const std::vector<std::string_view> DOWNLOAD_CONTEXT_WORDS = {"download", "save", "다운로드", "저장"};
// Used only in the search for a leftover dialog, where no earlier set of keys can tell which
// dialog came from a share click.
const std::vector<std::string_view> SHARE_CONTEXT_WORDS = {"share", "공유", "copy link", "링크"};

// In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
std::string whole(double value) {
    // Halves to even, as every identity text rounds.
    return std::to_string(static_cast<long long>(std::nearbyint(value)));
}

/// Selector, identity and whole-number box joined by ":"; selector and index when unreadable.
std::string modal_key(const std::string& selector, const cdp::Json& match) {
    // Selector "dialog", identity "a" and a box at 10.4, 20 sized 300 by 200.5 give
    // "dialog:a:10:20:300:200". Position and size are part of the key, so a dialog that moves or
    // grows by a whole pixel gets a new key. The selector is part of it as well, so one dialog
    // matched by two selectors has two keys.
    const auto box = box_from_json(match.value("box", cdp::Json(nullptr)));
    if (!box) return selector + ":" + std::to_string(match.value("index", -1));
    return selector + ":" + match.value("identity", std::string()) + ":" + whole(box->x) + ":" +
           whole(box->y) + ":" + whole(box->width) + ":" + whole(box->height);
}

// Each signal is listed at most once, in the order of TEXT_SIGNALS, however often the text repeats
// it.
std::vector<std::string> text_signals(const std::string& folded_text) {
    std::vector<std::string> found_signals;
    for (const std::string_view signal : TEXT_SIGNALS) {
        if (folded_text.find(signal) != std::string::npos) found_signals.emplace_back(signal);
    }
    return found_signals;
}

/// The common start of every evaluation line of one match.
std::string eval_prefix(const cdp::Json& match, const std::string& selector) {
    const auto box = box_from_json(match.value("box", cdp::Json(nullptr)));
    return "[SHARE_MODAL_EVAL] index=" + std::to_string(match.value("index", -1)) + " selector=" + selector +
           " bbox=" + download::box_text(box) + " visible=" + flag(match.value("visible", false)) +
           " enabled=" + flag(match.value("enabled", false)) + " tag=" + cut_text(text_of(match, "tag"), 40) +
           " role=" + cut_text(text_of(match, "role"), 40) + " aria=" + cut_text(text_of(match, "aria"), 80) +
           " data-testid=" + cut_text(text_of(match, "testid"), 80) +
           " data-state=" + cut_text(text_of(match, "state"), 40);
}

}  // namespace

// Runs one script for all selectors instead of a round trip for each. Callers read a viewport and
// a list of passes, one selector to a pass, with its matches and perhaps an error. A cdp::Error is
// left to the callers, which each answer it differently.
cdp::Json ChatGptAutomation::_scan_share_modals() {
    std::vector<std::string> selectors(selectors::SHARE_MODAL_SELECTORS.begin(),
                                       selectors::SHARE_MODAL_SELECTORS.end());
    return _require_page().locator(":root").evaluate(download::page_script("share_modal_scan.js"),
                                                     {{"selectors", selectors}}, SHARE_MODAL_SCAN_TIMEOUT_MS);
}

// Keys are made exactly as in _find_share_modal, since the two are compared as text. A failed scan
// gives an empty set, and then no dialog is passed over as already open.
std::set<std::string> ChatGptAutomation::_visible_modal_keys() {
    _emit_generation_diagnostic("[ENTER] function=_visible_modal_keys");
    std::set<std::string> keys;
    cdp::Json scan;
    try {
        scan = _scan_share_modals();
    } catch (const cdp::Error&) {
        logging::debug("Existing modal snapshot failed selector=*", download::DOWNLOADING_STAGE);
        return keys;
    }
    for (const cdp::Json& pass : scan.value("passes", cdp::Json::array())) {
        const std::string selector = pass.value("selector", std::string());
        // An error in one pass is only logged; the matches that pass did deliver are still used.
        if (pass.contains("error"))
            logging::debug("Existing modal snapshot failed selector=" + selector,
                           download::DOWNLOADING_STAGE);
        for (const cdp::Json& match : pass.value("matches", cdp::Json::array())) {
            // Hidden matches and those without a box are left out, so a dialog that exists hidden
            // before the click and is shown by it counts as new.
            if (match.value("visible", false) && !match.value("box", cdp::Json(nullptr)).is_null())
                keys.insert(modal_key(selector, match));
        }
    }
    return keys;
}

// Puts each match through a chain of tests and keeps the best-scoring one that passes. New dialogs
// that fail only the word tests are remembered apart and returned when nothing better exists,
// marked as found but with no signals.
ShareModalResult ChatGptAutomation::_find_share_modal(const std::set<std::string>& keys_before,
                                                      const EventCallback& event_callback) {
    const auto say = [&](const std::string& line) { _emit_generation_diagnostic(line, event_callback); };
    say("[ENTER] function=_find_share_modal");
    say("[SHARE_MODAL] scan_start");

    std::optional<ShareModalResult> best;
    double best_score = 0.0;
    std::optional<ShareModalResult> invalid;
    int candidate_count = 0;

    // Starts as an empty object, so that after a failed scan the reads below fall back to their
    // defaults, the loop has nothing to do and the result is "not found".
    cdp::Json scan = cdp::Json::object();
    try {
        scan = _scan_share_modals();
    } catch (const cdp::Error& failure) {
        say("[SHARE_MODAL_EVAL] index=-1 selector=* bbox=None reason=exception exception=" +
            logging::failure_type_name(failure) + ": " + download::one_line(failure.what()));
        logging::debug("Share modal lookup failed selector=*", download::DOWNLOADING_STAGE);
    }
    const cdp::Json viewport = scan.value("viewport", cdp::Json::object());
    const double viewport_width = viewport.value("width", 0.0);
    const double viewport_height = viewport.value("height", 0.0);

    for (const cdp::Json& pass : scan.value("passes", cdp::Json::array())) {
        const std::string selector = pass.value("selector", std::string());
        // Sums the counts of all selectors, so a dialog matched by two of them counts twice. The
        // number is only logged.
        candidate_count += pass.value("count", 0);
        for (const cdp::Json& match : pass.value("matches", cdp::Json::array())) {
            const int index = match.value("index", -1);
            const auto box = box_from_json(match.value("box", cdp::Json(nullptr)));
            const bool visible = match.value("visible", false);
            say("[SHARE_MODAL] candidate tag=" + cut_text(text_of(match, "tag"), 40) + " role=" +
                cut_text(text_of(match, "role"), 40) + " aria=" + cut_text(text_of(match, "aria"), 80) +
                " data-testid=" + cut_text(text_of(match, "testid"), 80) +
                " data-state=" + cut_text(text_of(match, "state"), 40) +
                " title=" + cut_text(text_of(match, "title"), 80) + " bbox=" + download::box_text(box) +
                " visible=" + flag(visible) + " enabled=" + flag(match.value("enabled", false)) +
                " selector=" + selector + " index=" + std::to_string(index));
            const std::string prefix = eval_prefix(match, selector) + " ";
            if (!visible) {
                say(prefix + "reason=hidden");
                continue;
            }
            if (!box) {
                say(prefix + "reason=zero_size_or_missing_bbox");
                continue;
            }
            // A layer that holds the chat's input field is part of the normal page, whatever words
            // it contains.
            if (match.value("contains_composer", false)) {
                say(prefix + "reason=normal_chat_composer_layer contains_composer=true");
                continue;
            }
            const bool semantic_dialog =
                case_fold(text_of(match, "role")) == "dialog" || match.value("aria_modal", false);
            const double viewport_ratio = match.value("viewport_ratio", 0.0);
            // The size test spares real dialogs: at a ratio of 0.95 a layer with role "dialog" or
            // aria-modal goes on, while a plain one is dropped, as it is from exactly 0.85
            // upwards.
            if (!semantic_dialog && viewport_ratio >= 0.85) {
                say(prefix + "reason=generic_fullscreen_portal_wrapper viewport_ratio=" +
                    download::fixed(viewport_ratio, 3));
                continue;
            }
            // Tested before the words, so that a dialog open since before the click cannot be
            // returned as an invalid one either.
            if (keys_before.count(modal_key(selector, match)) > 0) {
                say(prefix + "reason=preexisting_modal");
                continue;
            }
            // The index is the position among this selector's matches, so it has a meaning only
            // together with the same selector.
            const cdp::Locator locator = _require_page().locator(selector).nth(index);
            const std::string folded = case_fold(text_of(match, "text"));
            const std::vector<std::string> found_signals = text_signals(folded);
            if (found_signals.empty()) {
                say(prefix + "reason=missing_share_or_download_text_signals");
                // A later invalid dialog replaces an earlier one. The empty signal list is what
                // makes _download_after_outcome reject it.
                invalid = ShareModalResult{true, locator, selector, true, {}};
                continue;
            }
            // Stops dialogs that offer only links or social networks: "copy link" and "reddit" are
            // two signals, yet nothing there speaks of downloading or saving. The signals found
            // are logged but not returned.
            if (!contains_any(folded, DOWNLOAD_CONTEXT_WORDS)) {
                say(prefix +
                    "reason=missing_image_download_context signals=" + download::list_text(found_signals));
                invalid = ShareModalResult{true, locator, selector, true, {}};
                continue;
            }
            // Horizontal plus vertical distance between the centres of box and viewport. It stays
            // 0 when the viewport is unknown, and the signals alone decide.
            double centre_distance = 0.0;
            if (viewport_width > 0 && viewport_height > 0) {
                centre_distance = std::abs(box->x + box->width / 2 - viewport_width / 2) +
                                  std::abs(box->y + box->height / 2 - viewport_height / 2);
            }
            // In a 1280 by 720 viewport, a box at 340, 110 sized 600 by 400 has its centre at 640,
            // 310, which is 50 away. With two signals the score is 200 - 5 = 195. One more signal
            // outweighs 1000 pixels of distance.
            const double score = static_cast<double>(found_signals.size()) * 100.0 - centre_distance / 10.0;
            say(prefix + "reason=accepted signals=" + download::list_text(found_signals) +
                " score=" + download::fixed(score, 1));
            say("[SHARE_MODAL_ACCEPT] index=" + std::to_string(index) + " selector=" + selector +
                " bbox=" + download::box_text(box) + " role=" + text_of(match, "role") +
                " data-state=" + text_of(match, "state") + " signals=" + download::list_text(found_signals) +
                " score=" + download::fixed(score, 1));
            // The test for an empty `best` is needed because scores can be negative: one signal at
            // a distance of 1200 gives -20, which would lose to the initial 0. On a tie the
            // earlier match stays.
            if (!best || score > best_score) {
                best = ShareModalResult{true, locator, selector, true, found_signals};
                best_score = score;
            }
        }
        // Handled after the matches, because a pass can carry both matches and an error.
        if (pass.contains("error")) {
            const cdp::Json& error = pass["error"];
            say("[SHARE_MODAL_EVAL] index=" + std::to_string(error.value("index", -1)) +
                " selector=" + selector +
                " bbox=None reason=exception exception=" + error.value("kind", std::string("Error")) + ": " +
                download::one_line(error.value("message", std::string())));
            logging::debug("Share modal lookup failed selector=" + selector, download::DOWNLOADING_STAGE);
        }
    }

    say("[SHARE_MODAL] candidate_count=" + std::to_string(candidate_count));
    // An accepted dialog wins over an invalid one, wherever they stood in the scan. The default
    // result is the one that lets the wait go on.
    ShareModalResult result = best ? *best : invalid ? *invalid : ShareModalResult{};
    if (result.modal_found) {
        say("[SHARE_MODAL] found");
    } else {
        say("[SHARE_MODAL] not_found");
        say("[SHARE_MODAL_FAILURE] function=_find_share_modal reason=no_modal_candidate "
            "caller=_wait_for_trigger_outcome");
    }
    return result;
}

// A dialog counts as visible only with a box of positive width and height. A cdp::Error, such as
// from an expired bound, reads as not visible. The two reads have a bound each, so the call can
// take twice that time.
bool ChatGptAutomation::_modal_visible(const cdp::Locator& modal) const {
    try {
        if (!modal.is_visible(MODAL_VISIBLE_TIMEOUT_MS)) return false;
        const auto box = modal.bounding_box(MODAL_VISIBLE_TIMEOUT_MS);
        return box && box->width > 0 && box->height > 0;
    } catch (const cdp::Error&) {
        return false;
    }
}

// Returns the first visible dialog that speaks of both downloading and sharing, without scoring. A
// failed scan gives nullopt, the same answer as finding no dialog.
std::optional<cdp::Locator> ChatGptAutomation::_find_existing_image_share_modal() {
    cdp::Json scan;
    try {
        scan = _scan_share_modals();
    } catch (const cdp::Error&) {
        logging::debug("Existing image share modal lookup failed selector=*", download::DOWNLOADING_STAGE);
        return std::nullopt;
    }
    std::set<std::string> seen;
    for (const cdp::Json& pass : scan.value("passes", cdp::Json::array())) {
        const std::string selector = pass.value("selector", std::string());
        if (pass.contains("error"))
            logging::debug("Existing image share modal lookup failed selector=" + selector,
                           download::DOWNLOADING_STAGE);
        for (const cdp::Json& match : pass.value("matches", cdp::Json::array())) {
            if (!match.value("visible", false) || match.value("box", cdp::Json(nullptr)).is_null()) continue;
            // A match with the same selector, identity and box as an earlier one has already been
            // judged, so its text is not searched again.
            if (!seen.insert(modal_key(selector, match)).second) continue;
            const std::string folded = case_fold(text_of(match, "text"));
            // Both groups are needed: "download" with "copy link" matches, while a dialog that
            // only offers "save" is left alone.
            if (contains_any(folded, DOWNLOAD_CONTEXT_WORDS) && contains_any(folded, SHARE_CONTEXT_WORDS))
                return _require_page().locator(selector).nth(match.value("index", 0));
        }
    }
    return std::nullopt;
}

}  // namespace morvane
