// The image-anchored batch scan and the page-wide share scan: one page pass each.

#include "chatgpt_automation/image_action/action_scans.h"

#include <chrono>
#include <cstdio>

#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/image_action/page_scripts.h"
#include "generated_image_download/image_action_words.h"
#include "generated_image_download/page_fields.h"
#include "logger/logger.h"
#include "models/identity_hash.h"

namespace morvane {

namespace {

constexpr int BATCH_SCAN_TIMEOUT_MS = 1000;
// Compared with the time measured around the page call; a slower answer is dropped even though it
// arrived.
constexpr double DIRECT_SCAN_TRUSTED_SECONDS = 1.0;
constexpr std::size_t LINE_TEXT_CHARS = 200;
// Both scans give their one candidate this same fixed score; the choice among controls is made
// from the page's order, not from scores.
constexpr double BATCH_SCORE = 10000.0;

// Positions enter the hashes as whole numbers, so a shift that rounds to the same number leaves a
// signature or identity unchanged.
std::string rounded(double value) {
    return std::to_string(round_half_even(value));
}

/// White-space runs collapsed and the text cut, for the scan's report lines.
std::string line_text(std::string_view text, std::size_t max_chars = LINE_TEXT_CHARS) {
    std::string collapsed;
    bool space = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            // The space is only remembered here and written before the next visible character, so
            // runs at both ends vanish: "  a \n b " becomes "a b".
            space = !collapsed.empty();
            continue;
        }
        if (space) collapsed += ' ';
        space = false;
        collapsed += c;
    }
    return cut_text(collapsed, max_chars);
}

std::string quote_text(std::string_view text) {
    return "\"" + line_text(text) + "\"";
}

std::string box_fields(const cdp::Box& box) {
    return "(x=" + page_fields::one_decimal(box.x) + ",y=" + page_fields::one_decimal(box.y) +
           ",width=" + page_fields::one_decimal(box.width) +
           ",height=" + page_fields::one_decimal(box.height) + ")";
}

std::string one_decimal_size_pair(const cdp::Box& box) {
    return page_fields::one_decimal(box.width) + "x" + page_fields::one_decimal(box.height);
}

std::string failure_type(const std::exception& failure) {
    return logging::failure_type_name(failure);
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new status lacks a case; the last
// return serves only values outside the enumerators.
std::string_view to_string(DirectShareScan::Status status) {
    switch (status) {
        case DirectShareScan::Status::FOUND:
            return "found";
        case DirectShareScan::Status::NONE:
            return "none";
        case DirectShareScan::Status::UNKNOWN:
            return "unknown";
    }
    return "none";
}

// Covers the id, label, reject reason and rounded top-left corner of the observations in page
// order; width and height do not count. An accepted control with id s1, label Share and a box at
// (10.2, 20.4) adds the line "s1|Share||10|20". A control that changes its reason or moves to
// another whole pixel therefore changes the signature, and so does a new order of the same
// controls.
std::string batch_scan_signature(const nlohmann::json& observations) {
    std::string lines;
    for (const nlohmann::json& observation : observations) {
        const cdp::Box box = box_from_json(observation.value("bbox", nlohmann::json())).value_or(cdp::Box{});
        if (!lines.empty()) lines += '\n';
        lines += page_fields::text(observation, "stableId") + "|" + page_fields::text(observation, "aria") +
                 "|" + page_fields::text(observation, "reason") + "|" + rounded(box.x) + "|" + rounded(box.y);
    }
    return short_sha256(lines);
}

// Asks the page for the controls around one image and turns the best accepted one into a
// candidate. Callers must tell the empty results apart: an answer in an unknown form returns
// before `supported` is set, a failed call sets `supported` alone, and a timeout sets `timed_out`
// as well. A readable answer without a usable accepted control still carries its signature.
ImageActionBatchScan ChatGptAutomation::_find_generated_image_action_batch(
    const cdp::Locator& image, const std::string& image_identity, const EventCallback& event_callback) {
    ImageActionBatchScan scan;
    nlohmann::json result;
    try {
        result = image_action_scripts::call_element_script(
            image, "batch_scan.js", {{"scopes", action_scope_selectors::as_json()}}, BATCH_SCAN_TIMEOUT_MS);
    } catch (const cdp::TimeoutError& failure) {
        // The timeout has its own handler ahead of the general one, which would otherwise take it
        // too and lose the `timed_out` mark.
        _emit_generation_error("image_action_batch", failure, event_callback);
        scan.supported = true;
        scan.timed_out = true;
        return scan;
    } catch (const std::exception& failure) {
        _emit_generation_error("image_action_batch", failure, event_callback);
        scan.supported = true;
        return scan;
    }
    // The schema name guards all reads below: an answer of another shape is left as unsupported
    // instead of being read with default values.
    if (!result.is_object() || page_fields::text(result, "schema") != IMAGE_ACTION_BATCH_SCHEMA) return scan;
    scan.supported = true;

    const nlohmann::json observations = result.value("observations", nlohmann::json::array());
    // Taken over rejected observations too, and before any return for a missing candidate, so
    // scans without a result can still be compared.
    scan.scan_signature = batch_scan_signature(observations);
    for (const nlohmann::json& observation : observations) {
        // An empty reason is how the page marks an accepted control; the report line puts its own
        // words in place of the empty text.
        const std::string reason = page_fields::text(observation, "reason");
        _emit_generation_diagnostic(
            "[IMAGE_ACTION_RELATIONSHIP] image_identity=" + image_identity + " action_aria=" +
                cut_text(page_fields::text(observation, "aria"), 80) + " same_media_wrapper=" +
                page_fields::flag_text(page_fields::flag(observation, "sameMediaWrapper")) +
                " same_visual_card=" +
                page_fields::flag_text(page_fields::flag(observation, "sameVisualCard")) +
                " overlay_relationship=" +
                page_fields::flag_text(page_fields::flag(observation, "overlayRelationship")) +
                " bbox_intersection=" +
                page_fields::flag_text(page_fields::flag(observation, "bboxIntersection")) +
                " decision=" + (reason.empty() ? "ACCEPTED" : "REJECTED") +
                " reason=" + (reason.empty() ? std::string("strong_image_relationship") : reason),
            event_callback);
    }

    // The page lists the accepted observations by their positions, best first.
    const nlohmann::json accepted = result.value("accepted", nlohmann::json::array());
    // Entries of `accepted` are positions in `observations`, so the first must be an unsigned
    // number within range. With three observations, [2, 0] picks the third one, while [5] or [-1]
    // ends without a candidate.
    if (accepted.empty() || !accepted.front().is_number_unsigned()) return scan;
    const std::size_t best_index = accepted.front().get<std::size_t>();
    if (best_index >= observations.size() || !observations[best_index].is_object()) return scan;
    const nlohmann::json& best = observations[best_index];
    const std::string stable_id = page_fields::text(best, "stableId");
    const std::string type = page_fields::text(best, "actionType");
    // The locator finds the control again by the attribute that holds its stable id. The id is
    // escaped because it lands inside a quoted attribute value.
    const std::string selector =
        "[data-morvane-generated-action-id=\"" + _css_attribute_value(stable_id) + "\"]";
    // Several flags may be set at once and the first match in this order names the relation: with
    // overlayRelationship and sameVisualCard both set it is overlay_relationship. The initial
    // value remains when none of the three is set.
    std::string relation = "same_response_boundary";
    if (page_fields::flag(best, "sameMediaWrapper"))
        relation = "same_media_wrapper";
    else if (page_fields::flag(best, "overlayRelationship"))
        relation = "overlay_relationship";
    else if (page_fields::flag(best, "sameVisualCard"))
        relation = "same_visual_card";
    const std::string tag = page_fields::text(best, "tagName");
    const std::string role = page_fields::text(best, "role");
    // The identity hashes the stable id together with the action type and the image identity, so
    // one control found for two images yields two identities. `container_identity` holds the
    // relation name chosen above, not the id of an element.
    scan.candidate = ClassifiedImageTriggerCandidate(
        ImageTriggerCandidate{
            .locator = _require_page().locator(selector),
            .selector = selector,
            .scope = "image_batch",
            .box = box_from_json(best.value("bbox", nlohmann::json())).value_or(cdp::Box{}),
            .distance = page_fields::number(best, "imageDistance"),
            .score = BATCH_SCORE,
            .tag = tag.empty() ? "button" : tag,
            .role = role.empty() ? "button" : role,
            .aria_label = page_fields::text(best, "aria"),
            .title = page_fields::text(best, "title"),
            .text = "",
            .index = best.value("index", 0),
            .data_testid = page_fields::text(best, "dataTestid"),
            .identity = short_sha256(stable_id + "|" + type + "|" + image_identity),
            .container_identity = relation,
            .sibling_index = -1,
            .excluded_reason = "",
        },
        type, "anchored_batch");
    return scan;
}

// Looks for a share control over the whole page, without a given image. A call that fails or takes
// too long ends as UNKNOWN, which says nothing about whether a control exists. An unusable page or
// a scan without a valid candidate returns with the initial status and reports the fallback
// decision; the UNKNOWN ends do not write that line. FOUND is set only together with a candidate.
DirectShareScan ChatGptAutomation::_direct_share_action_scan(int cycle, const EventCallback& event_callback) {
    (void)cycle;  // the lines of this scan name no cycle; the caller's do
    _emit_generation_diagnostic("[DIRECT_SHARE_SCAN] start", event_callback);
    const auto started = std::chrono::steady_clock::now();
    DirectShareScan scan;
    // Has to come before `_page` is dereferenced, both for the script call and for the locator at
    // the end.
    if (!_page_usable()) {
        _emit_generation_diagnostic("[DIRECT_SHARE_SCAN] candidate_count=0", event_callback);
        _emit_generation_diagnostic("[DIRECT_SHARE_SCAN] decision=FALLBACK_EXISTING_FINDER", event_callback);
        return scan;
    }
    nlohmann::json result;
    try {
        // No time limit is passed here, unlike in the batch scan; the elapsed time is judged after
        // the call has returned.
        result = _page->evaluate(image_action_scripts::script("direct_share_scan.js"),
                                 {{"scopes", action_scope_selectors::as_json()}});
    } catch (const std::exception& failure) {
        // The distinction only changes the reported reason; both kinds of failure end as UNKNOWN.
        const bool timed_out = dynamic_cast<const cdp::TimeoutError*>(&failure) != nullptr;
        _emit_generation_diagnostic("[DIRECT_SHARE_SCAN] available=unknown reason=" +
                                        std::string(timed_out ? "evaluate_timeout" : "evaluate_error") +
                                        " exception_type=" + failure_type(failure),
                                    event_callback);
        scan.status = DirectShareScan::Status::UNKNOWN;
        return scan;
    }
    // The limit itself still passes: an answer after exactly 1.0 s is used, one after 1.2 s is
    // dropped. The report gives the same reason as a thrown timeout, but without an
    // exception_type, which tells the two apart in the log.
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >
        DIRECT_SCAN_TRUSTED_SECONDS) {
        _emit_generation_diagnostic("[DIRECT_SHARE_SCAN] available=unknown reason=evaluate_timeout",
                                    event_callback);
        scan.status = DirectShareScan::Status::UNKNOWN;
        return scan;
    }
    // `value` throws on JSON that is not an object, so any other answer becomes an empty object.
    // The defaults below then lead to zero candidates and the normal fallback end.
    if (!result.is_object()) result = nlohmann::json::object();

    // Each text is shortened on its own and the joined list once more, so a long list may lose its
    // closing bracket. Entries that are not strings appear as "" and keep their place in the list.
    const auto list_text = [](const nlohmann::json& values) {
        std::string text = "[";
        for (const nlohmann::json& value : values) {
            // The opening bracket already makes the size 1, so a comma is due only once an entry
            // has been added.
            if (text.size() > 1) text += ", ";
            text += quote_text(value.is_string() ? value.get<std::string>() : std::string());
        }
        return line_text(text + "]");
    };
    _emit_generation_diagnostic(
        "[DIRECT_SHARE_SCAN] raw_button_count=" + std::to_string(result.value("rawButtonCount", 0)) +
            " raw_role_button_count=" + std::to_string(result.value("rawRoleButtonCount", 0)) +
            " raw_controls=" + std::to_string(result.value("rawControlCount", 0)) +
            " aria_labels=" + list_text(result.value("ariaLabels", nlohmann::json::array())) +
            " titles=" + list_text(result.value("titles", nlohmann::json::array())),
        event_callback);

    // This loop only reports. The raw controls, with their reject reasons, explain the scan in the
    // log, while the choice further down reads the separate `candidates` list.
    for (const nlohmann::json& raw : result.value("rawControls", nlohmann::json::array())) {
        const cdp::Box box = box_from_json(raw.value("bbox", nlohmann::json())).value_or(cdp::Box{});
        std::string reasons;
        for (const nlohmann::json& reason : raw.value("rejectReasons", nlohmann::json::array()))
            reasons += (reasons.empty() ? "" : ",") + reason.get<std::string>();
        // Looked up by hand so that a missing or null distance prints as "none" and cannot be
        // mistaken for a measured one.
        const auto distance = raw.find("imageDistance");
        _emit_generation_diagnostic(
            "[DIRECT_SHARE_SCAN_RAW] index=" + std::to_string(raw.value("index", 0)) +
                " tag=" + quote_text(page_fields::text(raw, "tagName")) +
                " aria=" + quote_text(page_fields::text(raw, "ariaLabel")) +
                " title=" + quote_text(page_fields::text(raw, "title")) +
                " data_testid=" + quote_text(page_fields::text(raw, "dataTestid")) +
                " role=" + quote_text(page_fields::text(raw, "role")) + " bbox=" + box_fields(box) +
                " visible=" + page_fields::flag_text(page_fields::flag(raw, "visible")) +
                " disabled=" + page_fields::flag_text(page_fields::flag(raw, "disabled")) +
                " viewport=" + page_fields::flag_text(page_fields::flag(raw, "inViewport")) +
                " class=" + quote_text(page_fields::text(raw, "className")) +
                " selector=" + quote_text(page_fields::text(raw, "domPath")) + " image_distance=" +
                (distance != raw.end() && distance->is_number()
                     ? page_fields::one_decimal(distance->get<double>())
                     : std::string("none")) +
                " same_response=" + page_fields::flag_text(page_fields::flag(raw, "sameResponse")) +
                " same_card=" + page_fields::flag_text(page_fields::flag(raw, "sameCard")) +
                " in_header=" + page_fields::flag_text(page_fields::flag(raw, "inHeader")) +
                " in_nav=" + page_fields::flag_text(page_fields::flag(raw, "inNav")) +
                " in_sidebar=" + page_fields::flag_text(page_fields::flag(raw, "inSidebar")) +
                " in_composer=" + page_fields::flag_text(page_fields::flag(raw, "inComposer")) +
                " structurally_linked=" +
                page_fields::flag_text(page_fields::flag(raw, "structurallyLinked")) +
                " reject_reason=" + (reasons.empty() ? std::string("accepted") : reasons),
            event_callback);
        // A second line for the three reasons that concern share controls outside the image's own
        // area; other reasons appear only in the raw line above.
        for (const nlohmann::json& reason : raw.value("rejectReasons", nlohmann::json::array())) {
            const std::string word = reason.get<std::string>();
            if (word == "global_chat_share_button" || word == "conversation_header_action" ||
                word == "not_linked_to_generated_image")
                _emit_generation_diagnostic(
                    "[DIRECT_SHARE_REJECT] reason=" + word +
                        " aria=" + cut_text(page_fields::text(raw, "ariaLabel"), 80) + " data_testid=" +
                        cut_text(page_fields::text(raw, "dataTestid"), 80) + " bbox=" + box_fields(box),
                    event_callback);
        }
    }
    const nlohmann::json candidates = result.value("candidates", nlohmann::json::array());
    _emit_generation_diagnostic("[DIRECT_SHARE_SCAN] candidate_count=" + std::to_string(candidates.size()),
                                event_callback);
    std::string summary_line = "[DIRECT_SHARE_SCAN_SUMMARY]";
    // Kept in a named variable because `items()` refers to the object it is called on, and a
    // temporary would be gone before the loop ran. nlohmann::json holds its keys sorted, so the
    // fields come out in the same order in each scan.
    const nlohmann::json summary = result.value("summary", nlohmann::json::object());
    for (const auto& [key, value] : summary.items()) summary_line += " " + key + "=" + value.dump();
    _emit_generation_diagnostic(summary_line, event_callback);

    // The page already refused these; checked again so a page-side slip cannot pass a header button.
    std::vector<const nlohmann::json*> validated;
    for (const nlohmann::json& candidate : candidates) {
        std::string reason;
        // The first matching rule names the reason, and the place rules come before the link rule:
        // a control in the header is refused even when it shares the image's card. A candidate
        // that passes them still needs at least one of sameResponse, sameCard and
        // structurallyLinked.
        if (normalize_image_action_text(page_fields::text(candidate, "dataTestid")) == "share-chat-button")
            reason = "global_chat_share_button";
        else if (page_fields::flag(candidate, "inHeader") ||
                 page_fields::flag(candidate, "inConversationToolbar"))
            reason = "conversation_header_action";
        else if (page_fields::flag(candidate, "inNav"))
            reason = "navigation_action";
        else if (page_fields::flag(candidate, "inSidebar"))
            reason = "sidebar_action";
        else if (page_fields::flag(candidate, "inComposer"))
            reason = "composer_action";
        else if (!page_fields::flag(candidate, "sameResponse") && !page_fields::flag(candidate, "sameCard") &&
                 !page_fields::flag(candidate, "structurallyLinked"))
            reason = "not_linked_to_generated_image";
        if (reason.empty()) {
            // The pointers lead into `candidates`, which must therefore stay alive and unchanged
            // until the result is built. Adding in loop order keeps the page's order.
            validated.push_back(&candidate);
            continue;
        }
        const cdp::Box box = box_from_json(candidate.value("bbox", nlohmann::json())).value_or(cdp::Box{});
        _emit_generation_diagnostic(
            "[DIRECT_SHARE_REJECT] reason=" + reason +
                " aria=" + cut_text(page_fields::text(candidate, "ariaLabel"), 80) + " data_testid=" +
                cut_text(page_fields::text(candidate, "dataTestid"), 80) + " bbox=" + box_fields(box),
            event_callback);
    }
    _emit_generation_diagnostic(
        "[DIRECT_SHARE_SCAN] validated_candidate_count=" + std::to_string(validated.size()), event_callback);
    // The status is left as it started, so the caller sees a completed scan without a control and
    // not an unknown outcome.
    if (validated.empty()) {
        _emit_generation_diagnostic("[DIRECT_SHARE_SCAN] decision=FALLBACK_EXISTING_FINDER", event_callback);
        return scan;
    }

    // The first candidate that passed wins. If the page lists three and the first sits in the
    // sidebar, the second is taken once it passes the rules.
    const nlohmann::json& best = *validated.front();
    const std::string stable_id = page_fields::text(best, "stableId");
    const std::string label = page_fields::text(best, "ariaLabel");
    const std::string escaped_label = _css_attribute_value(label);
    const std::string selector = "[data-morvane-direct-share-id=\"" + _css_attribute_value(stable_id) + "\"]";
    const cdp::Box box = box_from_json(best.value("bbox", nlohmann::json())).value_or(cdp::Box{});
    const auto distance = best.find("imageDistance");
    const std::string tag = page_fields::text(best, "tagName");
    const std::string role = page_fields::text(best, "role");
    // The card is the closer relation and wins when both flags are set. The text stays empty for a
    // candidate that is only structurally linked.
    std::string relation;
    if (page_fields::flag(best, "sameCard"))
        relation = "same_card";
    else if (page_fields::flag(best, "sameResponse"))
        relation = "same_response";
    scan.status = DirectShareScan::Status::FOUND;
    // Matches by label alone, for buttons and for elements with the button role. Unlike the main
    // selector it is not tied to one element, so it can match several controls with the same
    // label.
    scan.fallback_selector = "button[aria-label=\"" + escaped_label + "\"], [role=\"button\"][aria-label=\"" +
                             escaped_label + "\"]";
    // The identity leaves out the stable id and uses label, test id, DOM path and rounded
    // position, so a control that gets a new stable id in the same place keeps its identity.
    // Moving from x=100.4 to 100.3 keeps it as well, while moving to 101.6 changes it. A distance
    // the page did not give becomes 0.0 here, and the found line below prints that number.
    scan.candidate = ClassifiedImageTriggerCandidate(
        ImageTriggerCandidate{
            .locator = _page->locator(selector),
            .selector = selector,
            .scope = "direct_share",
            .box = box,
            .distance = distance != best.end() && distance->is_number() ? distance->get<double>() : 0.0,
            .score = BATCH_SCORE,
            .tag = tag.empty() ? "button" : tag,
            .role = role.empty() ? "button" : role,
            .aria_label = label,
            .title = page_fields::text(best, "title"),
            .text = "",
            .index = best.value("candidateIndex", 0),
            .data_testid = page_fields::text(best, "dataTestid"),
            .identity = short_sha256(label + "|" + page_fields::text(best, "dataTestid") + "|" +
                                     page_fields::text(best, "domPath") + "|" + rounded(box.x) + "|" +
                                     rounded(box.y)),
            .container_identity = relation,
            .sibling_index = -1,
            .excluded_reason = "",
        },
        "share", "direct_aria_label");
    _emit_generation_diagnostic("[DIRECT_SHARE_FOUND] aria_label=" + label +
                                    " identity=" + scan.candidate->identity + " bbox=" + one_decimal_size_pair(box) +
                                    " distance=" + page_fields::one_decimal(scan.candidate->distance) +
                                    " selector=" + selector,
                                event_callback);
    return scan;
}

}  // namespace morvane
