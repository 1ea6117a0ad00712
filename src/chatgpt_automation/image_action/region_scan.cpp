// Preparing an image for its action search, and the bounded region-of-interest scan with
// its fallbacks.

#include "chatgpt_automation/image_action/region_scan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/image_action/bounded_locator.h"
#include "chatgpt_automation/image_action/page_scripts.h"
#include "chatgpt_automation/log_stages.h"
#include "generated_image_download/image_action_words.h"
#include "generated_image_download/image_trigger_finder.h"
#include "generated_image_download/page_fields.h"
#include "logger/logger.h"
#include "models/identity_hash.h"

namespace morvane {

namespace {

using stages::IMAGE_ACTION_STAGE;

// These three limits apply to calls on the plain locator of `_prepare_generated_image_for_action`,
// which no image budget shortens. A state read may take two calls when the script must first be
// installed in the document, so its worst case is twice this value, 2000 ms.
constexpr int PREPARE_READ_TIMEOUT_MS = 1000;
constexpr int PREPARE_SCROLL_TIMEOUT_MS = 1000;
// Applied separately to the image and to its parent, so a hover refused by the first and tried on
// the second can take up to 1500 ms, plus the count call between them.
constexpr int PREPARE_HOVER_TIMEOUT_MS = 750;

/// Shortest form of a number: 300 stays "300", 12.5 stays "12.5".
std::string shortest(double value) {
    std::ostringstream out;
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as "0.3", not
    // "0.30000000000000004". The default stream format drops trailing zeros and switches to an
    // exponent from 1e+15 upwards.
    out.precision(15);
    out << value;
    return out.str();
}

// Only width and height are written, never the position: a box at (10, 20) of 300 by 12.5 gives
// "300x12.5".
std::string shortest_size_pair(const cdp::Box& box) {
    return shortest(box.width) + "x" + shortest(box.height);
}

// Returns no value when the call fails or answers with something other than an object, which
// callers treat as "not in the viewport". A state whose box cannot be read is still returned, with
// a default box, so a present value does not prove that the box is usable.
std::optional<ImageViewportState> read_viewport_state(const cdp::Locator& image) {
    try {
        const nlohmann::json state = image_action_scripts::call_element_script(
            image, "viewport_state.js", nullptr, PREPARE_READ_TIMEOUT_MS);
        if (!state.is_object()) return std::nullopt;
        return ImageViewportState{box_from_json(state).value_or(cdp::Box{}),
                                  page_fields::flag(state, "inViewport")};
    } catch (const std::exception&) {
        // Only std::exception ends here. The stop and time-out signals derive from
        // AutomationInterruption and would pass through.
        return std::nullopt;
    }
}

// The words go through the same normalisation as the labels hashed into a candidate's identity
// further down. The shared list and the extra words for this scan are joined into one array,
// without removing duplicates.
nlohmann::json roi_excluded_words() {
    nlohmann::json words = nlohmann::json::array();
    for (const std::string_view word : IMAGE_ACTION_EXCLUDED_WORDS)
        words.push_back(normalize_image_action_text(word));
    for (const std::string_view word : GENERATION_ROI_EXTRA_EXCLUDED_WORDS)
        words.push_back(normalize_image_action_text(word));
    return words;
}

/// The walk order of the region scan: buttons first, leaf controls first, small first.
std::vector<const nlohmann::json*> walk_order(const nlohmann::json& candidates) {
    // The result points into `candidates`, so that array must stay alive and unchanged while the
    // order is in use. The order matters to the caller: each control is judged against the ids and
    // boxes accepted before it.
    std::vector<const nlohmann::json*> order;
    for (const nlohmann::json& candidate : candidates) order.push_back(&candidate);
    const auto walk_key = [](const nlohmann::json* entry) {
        // Entries that are not objects get a leading 1 and so sort behind every real control; the
        // caller skips them.
        if (!entry->is_object()) return std::tuple<int, int, int, double>{1, 0, 0, 0};
        const cdp::Box box = box_from_json(entry->value("box", nlohmann::json())).value_or(cdp::Box{});
        // The tuple compares from left to right, so area only decides between controls of the same
        // kind. A 40x40 button without inner controls (0, 0, 0, 1600) comes after a 32x32 one (0,
        // 0, 0, 1024), but before a 10x10 link (0, 1, 0, 100).
        return std::tuple<int, int, int, double>{0, page_fields::text(*entry, "tag") == "button" ? 0 : 1,
                                                 entry->value("descendantControlCount", 0) == 0 ? 0 : 1,
                                                 box.width * box.height};
    };
    // A stable sort keeps the page script's own order for controls with equal keys, so the walk is
    // the same for the same scan result.
    std::stable_sort(order.begin(), order.end(), [&](const nlohmann::json* a, const nlohmann::json* b) {
        return walk_key(a) < walk_key(b);
    });
    return order;
}

nlohmann::ordered_json roi_row(const nlohmann::json& control, const RoiJudgement& judgement, bool eligible) {
    nlohmann::ordered_json row;
    // The score is kept for an accepted control and for one refused for its score alone, where the
    // number explains the refusal. Any other refusal is written as 0.0, whatever the judgement
    // computed.
    row["score"] = eligible || judgement.reject_reason == "score_below_threshold" ? judgement.score : 0.0;
    row["reason"] = eligible ? std::string() : judgement.reject_reason;
    row["eligible"] = eligible;
    row["action_type"] = judgement.action_type;
    row["position_pattern"] = judgement.position_pattern;
    row["relationship_reason"] = judgement.relationship_reason;
    row["edge_visual_relation"] = judgement.edge_visual_relation;
    row["center_distance"] = judgement.center_distance;
    row["rect_distance"] = judgement.rect_distance;
    row["right_edge_distance"] = judgement.right_edge_distance;
    row["bottom_edge_distance"] = judgement.bottom_edge_distance;
    row["inside_image"] = judgement.inside_image;
    row["overlap"] = judgement.overlap;
    // The page's own fields are copied last, so a field that shares a name with one set above
    // replaces its value. A new key in the judgement part must therefore not collide with one the
    // page script reports.
    if (control.is_object())
        for (const auto& [key, value] : control.items()) row[key] = value;
    return row;
}

// Builds one diagnostic line for a control of the edge pass, whether accepted or refused. The
// fields are kept as a list of pairs, not a map, so they appear in the order written here.
std::string edge_candidate_line(int cycle, int image_index, const nlohmann::json& control,
                                const RoiJudgement& judgement, const cdp::Box& image_box) {
    // Free text from the page is limited to 80 so that one long label cannot swamp the line.
    const auto text = [&](const char* key) { return cut_text(page_fields::text(control, key), 80); };
    const cdp::Box& box = judgement.box;
    const std::string region = page_fields::text(control, "edgeRegion");
    // The hash of the icon's markup is preferred; the path hash stands in only when the first is
    // empty.
    std::string fingerprint = page_fields::text(control, "svgMarkupHash");
    if (fingerprint.empty()) fingerprint = page_fields::text(control, "svgPathHash");
    const bool eligible = judgement.reject_reason.empty();
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"cycle", std::to_string(cycle)},
        {"image_index", std::to_string(image_index)},
        {"region", region.empty() ? "outside_region" : region},
        {"eligible", page_fields::flag_text(eligible)},
        {"reject_reason", eligible ? "none" : judgement.reject_reason},
        {"tag_name", page_fields::text(control, "tag")},
        {"role", page_fields::text(control, "role")},
        {"bbox", box_json(box).dump()},
        {"width", page_fields::one_decimal(box.width)},
        {"height", page_fields::one_decimal(box.height)},
        {"visible", page_fields::flag_text(page_fields::flag(control, "visible"))},
        {"enabled", page_fields::flag_text(page_fields::flag(control, "enabled"))},
        {"compact", page_fields::flag_text(is_compact_control(box))},
        {"has_svg", page_fields::flag_text(page_fields::flag(control, "hasSvg"))},
        {"aria_label", text("ariaLabel")},
        {"title", text("title")},
        {"text", text("innerText")},
        {"data_testid", text("dataTestid")},
        {"class_name", text("className")},
        {"data_state", text("dataState")},
        {"same_response", page_fields::flag_text(page_fields::flag(control, "sameResponse"))},
        {"same_container", page_fields::flag_text(page_fields::flag(control, "sameContainer"))},
        {"shared_visual_card", page_fields::flag_text(page_fields::flag(control, "sharedVisualCard"))},
        {"rect_distance", page_fields::one_decimal(judgement.rect_distance)},
        {"inside_image", page_fields::flag_text(judgement.inside_image)},
        {"overlap", page_fields::flag_text(judgement.overlap)},
        {"stable_id", page_fields::text(control, "stableId")},
        {"svg_data_icon", text("svgIcon")},
        {"svg_class", text("svgClass")},
        {"svg_fingerprint", cut_text(fingerprint, 32)},
        {"image_right", page_fields::one_decimal(image_box.x + image_box.width)},
        {"image_bottom", page_fields::one_decimal(image_box.y + image_box.height)},
        {"candidate_center_x", page_fields::one_decimal(box.x + box.width / 2)},
        {"candidate_center_y", page_fields::one_decimal(box.y + box.height / 2)},
        {"distance_to_right_edge", page_fields::one_decimal(judgement.right_edge_distance)},
        {"distance_to_bottom_edge", page_fields::one_decimal(judgement.bottom_edge_distance)},
        {"inside_bottom_right_corner", page_fields::flag_text(region == "bottom_right" && judgement.overlap)},
        {"inside_top_right_corner", page_fields::flag_text(region == "top_right" && judgement.overlap)},
        {"edge_visual_relation", page_fields::flag_text(judgement.edge_visual_relation)},
        {"relationship_reason", judgement.relationship_reason},
        {"action_type", judgement.action_type},
    };
    std::string line = "[IMAGE_ACTION_EDGE_ROI_CANDIDATE]";
    for (const auto& [key, value] : fields) line += " " + key + "=" + value;
    return line;
}

}  // namespace

// Brings the image into view, hovers it and waits briefly. No step is fatal: an ordinary failure
// is logged and the next step still runs. The returned state is the second reading, taken after
// the scroll but before the hover, and is empty when that reading failed.
std::optional<ImageViewportState> ChatGptAutomation::_prepare_generated_image_for_action(
    const cdp::Locator& image, const std::string& image_identity, const EventCallback& event_callback) {
    const std::optional<ImageViewportState> before = read_viewport_state(image);
    // A failed reading counts as not visible, so the scroll is tried rather than skipped.
    const bool before_visible = before && before->in_viewport;
    // "FAILED" is the starting value and stays in place when the scroll call throws. The word may
    // therefore appear together with after_viewport=true, if the image is in view anyway.
    std::string scroll = before_visible ? "ALREADY_VISIBLE" : "FAILED";
    if (!before_visible) {
        try {
            image.scroll_into_view_if_needed(PREPARE_SCROLL_TIMEOUT_MS);
            scroll = "SCROLLED";
        } catch (const std::exception&) {
            logging::debug("Generated image scroll failed identity=" + image_identity, IMAGE_ACTION_STAGE);
        }
    }
    // Read again even when no scroll was needed, because this second state is what the caller
    // receives.
    const std::optional<ImageViewportState> after = read_viewport_state(image);
    const bool after_visible = after && after->in_viewport;
    // A scroll call that returned without error is not enough: the second reading must confirm the
    // image is in view. An "ALREADY_VISIBLE" result is not revised here.
    if (scroll == "SCROLLED" && !after_visible) scroll = "FAILED";
    _emit_generation_diagnostic("[GENERATED_IMAGE_SCROLL] image_identity=" + image_identity +
                                    " before_viewport=" + page_fields::flag_text(before_visible) +
                                    " after_viewport=" + page_fields::flag_text(after_visible) +
                                    " result=" + scroll,
                                event_callback);

    bool hovered = false;
    try {
        image.hover(PREPARE_HOVER_TIMEOUT_MS);
        hovered = true;
    } catch (const std::exception&) {
        // An overlay may cover the image; its parent then takes the hover.
        try {
            // The XPath step ".." selects the parent element. The count check avoids hovering a
            // parent that is not there, and an ordinary failure in this second attempt just leaves
            // `hovered` false.
            const cdp::Locator parent = image.locator("xpath=..");
            if (parent.count() > 0) {
                parent.hover(PREPARE_HOVER_TIMEOUT_MS);
                hovered = true;
            }
        } catch (const std::exception&) {
        }
    }
    if (!hovered)
        logging::debug("Generated image hover failed identity=" + image_identity, IMAGE_ACTION_STAGE);
    _emit_generation_diagnostic("[GENERATED_IMAGE_HOVER] image_identity=" + image_identity +
                                    " result=" + (hovered ? "SUCCESS" : "FAILED"),
                                event_callback);
    if (hovered) {
        // The wait is a tenth of the DOM-stable setting, held between 50 and 150 ms: a setting of
        // 300 gives 30 and becomes 50, 1000 gives 100, and 4000 gives 400 and becomes 150. Without
        // a successful hover there is no wait at all.
        const int tenth = _settings.dom_stable_ms / 10;
        try {
            _require_page().wait_for_timeout(std::clamp(tenth == 0 ? 50 : tenth, 50, 150));
        } catch (const std::exception&) {
            logging::debug("Post-hover stabilization wait failed", IMAGE_ACTION_STAGE);
        }
    }
    return after;
}

// One pass of the region scan: the page script collects the controls, `judge_roi_candidate`
// accepts or refuses each, and the best-scored accepted one becomes the candidate. `edge_only` is
// handed to the script and also switches on the per-region and per-control diagnostics. An empty
// candidate with rows means that controls were found but all were refused; no rows can also mean
// that the scan failed.
RoiScanResult ChatGptAutomation::_find_image_action_in_roi(const BoundedGenerationLocator& image,
                                                           const cdp::Box& image_box, int cycle,
                                                           int image_index,
                                                           const EventCallback& event_callback,
                                                           bool edge_only) {
    const std::string label = edge_only ? "IMAGE_ACTION_EDGE_ROI" : "IMAGE_ACTION_ROI";
    const std::string prefix = "[" + label + "] cycle=" + std::to_string(cycle) +
                               " image_index=" + std::to_string(image_index) + " ";
    const auto report = [&](const std::string& text) {
        _emit_generation_diagnostic(prefix + text, event_callback);
    };
    report("scan_start image_bbox=" + shortest_size_pair(image_box) + " roi=viewport_clamped_in_batch");

    // A 64-bit value needs at most 16 hexadecimal digits and the terminator, so 32 bytes suffice.
    char scan_clock[32];
    std::snprintf(
        scan_clock, sizeof scan_clock, "%llx",
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Cycle and image index repeat between the edge pass and the full pass; the clock part is what
    // tells the two apart. Cycle 3 and image 0 give an id that starts with "3-0-".
    const std::string scan_id = std::to_string(cycle) + "-" + std::to_string(image_index) + "-" + scan_clock;
    // The JSON library turns this list into an object only because each element is a pair that
    // starts with a string. An element of another shape would make the whole argument an array.
    const nlohmann::json arguments = {
        {"box",
         {{"x", image_box.x}, {"y", image_box.y}, {"width", image_box.width}, {"height", image_box.height}}},
        {"padding", IMAGE_TRIGGER_RADIUS},
        {"scanId", scan_id},
        {"edgeOnly", edge_only},
        {"excludedWords", roi_excluded_words()}};

    RoiScanResult result;
    nlohmann::json page_result;
    try {
        // Passing no time-out does not leave the call open-ended: `image` is a bounded locator,
        // which caps each driver call at 250 ms or the time left in the budget. A stop request is
        // caught by neither handler below, so it leaves this method and ends the analysis of the
        // image.
        page_result = image_action_scripts::call_element_script(image, "region_scan.js", arguments,
                                                                TriggerLocator::NO_TIMEOUT);
    } catch (const GenerationCandidateTimeout&) {
        return result;  // the image's slice is spent: the next stage decides
    } catch (const std::exception& failure) {
        _emit_generation_error("image_action_roi", failure, event_callback);
        return result;
    }
    if (!page_result.is_object()) return result;

    const nlohmann::json roi = page_result.value("roi", nlohmann::json::object());
    const auto edge = [&](const char* key) { return shortest(roi.value(key, 0.0)); };
    // This is a copy owned by the call. The walk order, `accepted` and `best` all point into it,
    // so it must not be changed before the candidate is built.
    const nlohmann::json candidates = page_result.value("candidates", nlohmann::json::array());
    report("scan_finished image_bbox=" + shortest_size_pair(image_box) + " roi=(" + edge("left") + "," + edge("top") +
           "," + edge("right") + "," + edge("bottom") + ")");
    report("candidate_count=" + std::to_string(candidates.size()));
    if (edge_only) {
        const nlohmann::json stats = page_result.value("regionStats", nlohmann::json::object());
        for (const std::string_view region : ROI_EDGE_REGIONS) {
            // A region the script gave no figures for is still reported, with zeros. The raw
            // control count belongs to the whole scan and is the same on each region's line.
            const nlohmann::json entry = stats.value(std::string(region), nlohmann::json::object());
            _emit_generation_diagnostic(
                "[IMAGE_ACTION_EDGE_ROI] cycle=" + std::to_string(cycle) +
                    " image_index=" + std::to_string(image_index) + " region=" + std::string(region) +
                    " raw_control_count=" + std::to_string(page_result.value("rawControlCount", 0)) +
                    " roi_intersection_count=" + std::to_string(entry.value("roiIntersectionCount", 0)) +
                    " eligible_candidate_count=" + std::to_string(entry.value("eligibleCandidateCount", 0)),
                event_callback);
        }
    }

    struct Accepted {
        const nlohmann::json* control;
        RoiJudgement judgement;
    };
    std::vector<Accepted> accepted;
    std::vector<nlohmann::ordered_json> rejected_rows;
    std::vector<std::string> accepted_ids;
    std::vector<cdp::Box> accepted_boxes;
    for (const nlohmann::json* control : walk_order(candidates)) {
        if (!control->is_object()) continue;
        RoiJudgement judgement = judge_roi_candidate(*control, image_box, accepted_ids, accepted_boxes);
        // Emitted before the refusal check, so that refused controls can be traced as well.
        if (edge_only)
            _emit_generation_diagnostic(
                edge_candidate_line(cycle, image_index, *control, judgement, image_box), event_callback);
        if (!judgement.reject_reason.empty()) {
            rejected_rows.push_back(roi_row(*control, judgement, false));
            report("candidate_rejected reason=" + judgement.reject_reason +
                   " candidate_bbox=" + shortest_size_pair(judgement.box) + " image_bbox=" + shortest_size_pair(image_box));
            continue;
        }
        // Id and box are recorded before the judgement is moved into `accepted`, as its contents
        // must not be read afterwards. Later controls in the walk are judged against both lists;
        // the box is stored rounded.
        accepted_ids.push_back(page_fields::text(*control, "stableId"));
        accepted_boxes.push_back(rounded_box(judgement.box));
        accepted.push_back({control, std::move(judgement)});
    }
    // Highest score first. Equal scores keep their walk order, so a button wins over another kind
    // of control with the same score, and then a leaf control over one that contains others.
    std::stable_sort(accepted.begin(), accepted.end(), [](const Accepted& a, const Accepted& b) {
        return a.judgement.score > b.judgement.score;
    });
    for (const Accepted& entry : accepted)
        result.rows.push_back(roi_row(*entry.control, entry.judgement, true));
    // The rows end up with accepted controls by score, then refused ones in walk order. Moving the
    // elements leaves the vector's size unchanged, so the count reported next is still right.
    for (nlohmann::ordered_json& row : rejected_rows) result.rows.push_back(std::move(row));
    report("candidate_count=" + std::to_string(candidates.size()) +
           " eligible_candidate_count=" + std::to_string(accepted.size()) +
           " rejected_candidate_count=" + std::to_string(rejected_rows.size()));
    if (accepted.empty()) return result;

    const nlohmann::json& best = *accepted.front().control;
    const RoiJudgement& judgement = accepted.front().judgement;
    const std::string edge_region = page_fields::text(best, "edgeRegion");
    // The word "full" is for the log lines only; the candidate itself receives the region as read,
    // which may be empty.
    const std::string region_word = edge_region.empty() ? "full" : edge_region;
    const std::string inner_text = page_fields::text(best, "innerText");
    report("best_candidate score=" + page_fields::one_decimal(judgement.score) +
           " center_distance=" + page_fields::one_decimal(judgement.center_distance) +
           " rect_distance=" + page_fields::one_decimal(judgement.rect_distance) +
           " inside_image=" + page_fields::flag_text(judgement.inside_image) + " overlap=" +
           page_fields::flag_text(judgement.overlap) + " position_pattern=" + judgement.position_pattern +
           " right_edge_distance=" + page_fields::one_decimal(judgement.right_edge_distance) +
           " bottom_edge_distance=" + page_fields::one_decimal(judgement.bottom_edge_distance) +
           " same_response=" + page_fields::flag_text(page_fields::flag(best, "sameResponse")) +
           " same_container=" + page_fields::flag_text(page_fields::flag(best, "sameContainer")) +
           " shared_visual_card=" + page_fields::flag_text(page_fields::flag(best, "sharedVisualCard")) +
           " region=" + region_word + " action_type=" + judgement.action_type +
           " aria_label=" + cut_text(page_fields::text(best, "ariaLabel"), 80) +
           " title=" + cut_text(page_fields::text(best, "title"), 80) + " text=" + cut_text(inner_text, 80) +
           " bbox=" + box_json(judgement.box).dump() + " reason=eligible_compact_candidate");

    const std::string stable_id = page_fields::text(best, "stableId");
    const int page_index = best.value("pageIndex", 0);
    const std::shared_ptr<cdp::Page> page = image.page();
    // The control is looked up from the page by its scan id, not relative to the image. Escaping
    // keeps a quote or backslash in the id from ending the attribute value early.
    std::string selector = "[data-morvane-roi-id=\"" + _css_attribute_value(stable_id) + "\"]";
    cdp::Locator locator = page->locator(selector);
    // Without an id the control can only be addressed by position, so `pageIndex` has to count
    // over this same selector. The selector text alone then matches many controls; the position is
    // part of the locator and is also stored as the candidate's index.
    if (stable_id.empty()) {
        selector = "button, a, [role='button']";
        locator = page->locator(selector).nth(page_index);
    }
    const std::string tag = page_fields::text(best, "tag");
    const std::string role = page_fields::text(best, "role");
    const std::string aria_label = page_fields::text(best, "ariaLabel");
    const std::string title = page_fields::text(best, "title");
    const std::string data_testid = page_fields::text(best, "dataTestid");
    const cdp::Box& box = judgement.box;
    // The identity hashes tag, role, normalised labels, test id and the position rounded to whole
    // pixels. Halves round to the even number, so 10.5 becomes 10 and 11.5 becomes 12. A shift
    // within the same rounded pixel keeps the identity, while a larger one gives a new identity.
    // The scope "roi" is one of those that count as structurally linked to the image.
    result.candidate = ClassifiedImageTriggerCandidate(
        ImageTriggerCandidate{
            .locator = std::move(locator),
            .selector = selector,
            .scope = "roi",
            .box = box,
            .distance = judgement.rect_distance,
            .score = judgement.score,
            .tag = tag,
            .role = role,
            .aria_label = aria_label,
            .title = title,
            .text = inner_text.empty() ? page_fields::text(best, "textContent") : inner_text,
            .index = page_index,
            .data_testid = data_testid,
            .identity = short_sha256(tag + "|" + role + "|" + normalize_image_action_text(aria_label) + "|" +
                                     normalize_image_action_text(title) + "|" + data_testid + "|" +
                                     std::to_string(round_half_even(box.x)) + "|" +
                                     std::to_string(round_half_even(box.y))),
            .container_identity = page_fields::text(best, "containerIdentity"),
            .sibling_index = best.value("siblingIndex", -1),
            .excluded_reason = "",
        },
        judgement.action_type, edge_region);
    report("decision=FOUND identity=" + result.candidate->identity + " reason=" +
           (judgement.edge_visual_relation ? "compact_edge_visual_relation" : "eligible_compact_candidate") +
           " rect_distance=" + page_fields::one_decimal(judgement.rect_distance) + " bbox=" + shortest_size_pair(box) +
           " action_type=" + judgement.action_type + " region=" + region_word);
    return result;
}

// Tries three searches in turn and stops at the first that gives a candidate: the edge pass, the
// full region, then the general trigger finder. All three draw on the same image budget. The rows
// of each pass that ran are kept, so the result also shows why earlier passes found nothing.
RoiScanResult ChatGptAutomation::_find_image_action_with_roi_fallback(const BoundedGenerationLocator& image,
                                                                      const cdp::Box& image_box,
                                                                      const GenerationCandidateBudget& budget,
                                                                      int cycle, int image_index,
                                                                      const EventCallback& event_callback) {
    RoiScanResult edge =
        _find_image_action_in_roi(image, image_box, cycle, image_index, event_callback, true);
    if (edge.candidate) return edge;
    const std::string where =
        " cycle=" + std::to_string(cycle) + " image_index=" + std::to_string(image_index);
    _emit_generation_diagnostic(
        "[IMAGE_ACTION_EDGE_ROI]" + where + " decision=FALLBACK_FULL_ROI reason=no_eligible_edge_candidate",
        event_callback);
    RoiScanResult full =
        _find_image_action_in_roi(image, image_box, cycle, image_index, event_callback, false);
    // The edge rows go in front so that the list follows the order of the passes. They are moved,
    // so `edge` must not be read after this.
    full.rows.insert(full.rows.begin(), std::make_move_iterator(edge.rows.begin()),
                     std::make_move_iterator(edge.rows.end()));
    if (full.candidate) return full;

    _emit_generation_diagnostic(
        "[IMAGE_ACTION_ROI]" + where + " decision=FALLBACK_LEGACY reason=no_eligible_compact_candidate",
        event_callback);
    // The finder also searches page-wide, so the page gets the same budget as the image. The
    // wrapper keeps a reference to `budget`, which outlives it because it belongs to the caller.
    const BoundedGenerationLocator bounded_page(image.page(), budget, "page");
    ImageTriggerSearchOptions options;
    options.hover = false;
    // The callback captures by reference and is valid only during this call; `options` must not be
    // stored beyond it.
    options.emitter = [&](const std::string& line) { _emit_generation_diagnostic(line, event_callback); };
    ImageTriggerSearch search = find_image_action_trigger({image, image_box}, bounded_page, options);
    for (nlohmann::ordered_json& row : search.inspected) full.rows.push_back(std::move(row));
    // The finder's choice is wrapped without an action type or edge region, unlike a candidate
    // from the region scan, which carries both.
    if (search.selected) full.candidate = ClassifiedImageTriggerCandidate(std::move(*search.selected));
    return full;
}

}  // namespace morvane
