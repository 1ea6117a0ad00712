// Before the click: the image found again (by its box, else by natural size and
// source fingerprint) and the one action control that belongs to it, the preserved
// control re-validated first, then searched around the image without and with hover.

#include <cmath>

#include "cdp/errors.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/download/download_support.h"
#include "generated_image_download/image_trigger_candidate.h"
#include "generated_image_download/image_trigger_finder.h"
#include "logger/logger.h"
#include "models/identity_hash.h"
#include "selectors/selector_tables.h"

namespace morvane {

namespace {

// Limits each bounding box query and the page scan separately, in milliseconds; it is not a limit
// for the whole rediscovery.
constexpr int ANCHOR_CALL_TIMEOUT_MS = 3000;
// Used for the reported distance count alone; a control farther away can still be chosen.
constexpr double DISTANCE_CANDIDATE_LIMIT = 120.0;

// Compares how the locators are built, not the elements they reach: two different step lists that
// lead to the same button count as different controls.
bool same_control(const cdp::Locator& a, const cdp::Locator& b) {
    return a.steps() == b.steps();
}

/// The seconds of the not-found message in their shortest form ("10", "2.5").
std::string shortest_seconds(int ms) {
    // Three decimals guarantee a decimal point, which stops the zero stripping: 10000 ms goes from
    // "10.000" to "10." and then "10", while 2500 ms goes from "2.500" to "2.5".
    std::string text = download::fixed(ms / 1000.0, 3);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// Rebuilds a candidate from what the detection recorded, without asking the page. The caller must
// have checked stable_action_locator, which is dereferenced here. Distance 0 and score 10000 are
// set values rather than measurements, and scope "stable" later makes _rediscover_image_action
// name the selector by the locator it came from.
ClassifiedImageTriggerCandidate preserved_candidate(const ImageDetection& detection) {
    ImageTriggerCandidate base{
        .locator = *detection.stable_action_locator,
        .selector = detection.stable_action_selector.empty() ? "stable_action_locator"
                                                             : detection.stable_action_selector,
        .scope = "stable",
        .box = detection.stable_action_bbox.value_or(cdp::Box{}),
        .distance = 0.0,
        .score = 10000.0,
        .tag = detection.stable_action_tag.empty() ? "button" : detection.stable_action_tag,
        .role = detection.stable_action_role.empty() ? "button" : detection.stable_action_role,
        .aria_label = detection.stable_action_aria_label,
        .title = detection.stable_action_title,
        .text = {},
        .index = detection.stable_action_index,
        .data_testid = detection.stable_action_data_testid,
        .identity = detection.stable_action_identity,
        .container_identity = detection.stable_action_container_identity,
        .sibling_index = detection.stable_action_sibling_index,
        .excluded_reason = {},
    };
    // The recorded action type is handed over explicitly; the candidates found by a search are
    // wrapped without one.
    return ClassifiedImageTriggerCandidate(std::move(base), detection.stable_action_type);
}

// Works on its own copy of the entry, so the caller's JSON stays as it was. Existing "action_type"
// and "source" values are overwritten.
nlohmann::ordered_json with_source(nlohmann::ordered_json safe, const std::string& action_type,
                                   const std::string& source) {
    safe["action_type"] = action_type;
    safe["source"] = source;
    return safe;
}

}  // namespace

// Gives a box only when it has a positive width and height, so an element that is present but
// collapsed counts as having none. A cdp::Error, such as one from a stale locator, also becomes an
// empty result; other exceptions pass through.
std::optional<cdp::Box> ChatGptAutomation::_safe_bounding_box(const cdp::Locator& locator) const {
    try {
        const auto box = locator.bounding_box(ANCHOR_CALL_TIMEOUT_MS);
        if (box && box->width > 0 && box->height > 0) return box;
    } catch (const cdp::Error&) {
    }
    return std::nullopt;
}

// Keeps the recorded image locator while it still yields a usable box. Otherwise one script call
// scans the page with the whole selector list, and the images of the same natural size and source
// compete by how close they are to the old position. Empty means that the scan failed or nothing
// matched.
std::optional<cdp::Locator> ChatGptAutomation::_resolve_image_anchor(const ImageDetection& detection) {
    if (detection.image_locator && _safe_bounding_box(*detection.image_locator))
        return detection.image_locator;
    std::vector<std::string> selectors(selectors::ASSISTANT_IMAGE_DESCENDANT_SELECTORS.begin(),
                                       selectors::ASSISTANT_IMAGE_DESCENDANT_SELECTORS.end());
    cdp::Json scan;
    try {
        scan = _require_page().locator(":root").evaluate(download::page_script("anchor_scan.js"),
                                                         {{"selectors", selectors}}, ANCHOR_CALL_TIMEOUT_MS);
    } catch (const cdp::Error&) {
        logging::debug("Image anchor reacquisition failed selector=*", download::DOWNLOADING_STAGE);
        return std::nullopt;
    }
    // Without a recorded position the distances are taken from a default box, so the match still
    // works but the nearest image says nothing about the old place.
    const cdp::Box old_box = detection.bounding_box.value_or(cdp::Box{});
    std::optional<cdp::Locator> best;
    double best_distance = 0.0;
    for (const cdp::Json& pass : scan) {
        const std::string selector = pass.value("selector", std::string());
        // A selector that failed is logged and the loop goes on, so the results of the other
        // selectors still count.
        if (pass.contains("error"))
            logging::debug("Image anchor reacquisition failed selector=" + selector,
                           download::DOWNLOADING_STAGE);
        for (const cdp::Json& image : pass.value("images", cdp::Json::array())) {
            const auto box = box_from_json(image.value("box", cdp::Json(nullptr)));
            // Both natural dimensions must match exactly; a dimension missing from the scan reads
            // as 0. An image without a readable box is dropped because its distance cannot be
            // measured.
            if (!box || image.value("natural_width", 0) != detection.natural_width ||
                image.value("natural_height", 0) != detection.natural_height)
                continue;
            // The source is compared as a hash, in the form the detection stored it. With no
            // fingerprint recorded, size and position alone decide.
            if (!detection.image_src_fingerprint.empty() &&
                short_sha256(image.value("source", std::string())) != detection.image_src_fingerprint)
                continue;
            // Sum of the horizontal and vertical shift: from an old position of (100, 200), an
            // image at (110, 230) scores 40 and one at (100, 650) scores 450, so the first wins.
            // The strict comparison below keeps the earlier match on a tie.
            const double distance = std::abs(box->x - old_box.x) + std::abs(box->y - old_box.y);
            if (!best || distance < best_distance) {
                // The index belongs to this pass's selector, so the locator has to be rebuilt from
                // the same selector; with another one it could point at a different image.
                best = _require_page().locator(selector).nth(image.value("index", 0));
                best_distance = distance;
            }
        }
    }
    return best;
}

// Runs through ever broader searches until one candidate passes validation in accept, then returns
// it. Later stages are skipped once chosen is set, and a stage that finds nothing leaves it empty
// for the next. Diagnostics are collected along the way and stored before success or failure is
// settled. When nothing is accepted, the outcome is a discovery failure rather than an empty
// result.
ClassifiedImageTriggerCandidate ChatGptAutomation::_rediscover_image_action(
    const ImageDetection& detection, const std::string& source_name, const EventCallback& event_callback) {
    const std::optional<cdp::Locator> anchor = _resolve_image_anchor(detection);
    const std::optional<cdp::Box> anchor_box = anchor ? _safe_bounding_box(*anchor) : std::nullopt;
    // The live box is preferred because the layout may have shifted since detection; the recorded
    // one stands in when the image has no anchor or no usable box. Both may be missing, and then
    // the searches before the retry loop are skipped.
    std::optional<cdp::Box> box = anchor_box ? anchor_box : detection.bounding_box;
    _download.diagnostics.set("detected_image_bbox", download::rounded_box_json(box));

    // A control of unknown type must have been seen often enough before it may be used: with 3
    // required checks, a seen count of 2 throws here and 3 goes on. Known types are not held to
    // this count.
    if (detection.stable_action_type == "unknown_image_action" && detection.stable_action_locator &&
        detection.stable_action_seen_count < _settings.generation_action_button_stable_checks)
        throw AutomationFailure(classify_error(
            "IMAGE_ACTION_NOT_STABLE", "Unknown image action did not satisfy the required stability checks"));

    // Feeds the report and the log line; the choice of a control does not depend on it.
    bool connected = detection.stable_action_locator || detection.connected_download_locator;
    if (!detection.response_container_locator)
        logging::warning("LATEST_ASSISTANT_SCOPE_NOT_FOUND_CONTINUING_WITH_IMAGE_ANCHOR",
                         download::DOWNLOADING_STAGE);
    std::vector<cdp::Locator> preferred;
    // The stable control comes first and a connected control with the same steps is not added
    // again. This order matters below, where the controls are tried one by one and the first
    // accepted wins.
    for (const auto& control : {detection.stable_action_locator, detection.connected_download_locator}) {
        if (control && std::none_of(preferred.begin(), preferred.end(),
                                    [&](const cdp::Locator& p) { return same_control(p, *control); }))
            preferred.push_back(*control);
    }
    ImageTriggerIdentityHint hint{detection.stable_action_aria_label, detection.stable_action_title,
                                  detection.stable_action_data_testid, detection.stable_action_bbox,
                                  detection.stable_action_index};

    std::optional<ClassifiedImageTriggerCandidate> chosen;
    // Remembers that a control was found but refused, which leads to a different failure code than
    // finding none.
    bool rejected_any = false;
    bool hover_attempted = false;
    std::vector<nlohmann::ordered_json> before_hover;
    std::vector<nlohmann::ordered_json> after_hover;

    // The gate in front of chosen: each stage passes its candidate through here. A refusal is
    // emitted as a diagnostic and recorded with its reason; an accepted candidate is left for the
    // caller to record and store.
    const auto accept = [&](const ClassifiedImageTriggerCandidate& candidate, const std::string& phase,
                            std::optional<bool> linked) {
        const ActionValidation verdict =
            _validate_generated_image_action(&candidate, phase, event_callback, linked);
        if (verdict.valid) return true;
        rejected_any = true;
        // Prefers what the validation reported over what the candidate carried; a missing,
        // non-text or empty value falls back to the candidate.
        const auto detail = [&](const char* key, const std::string& fallback) {
            const auto found = verdict.details.find(key);
            const std::string value =
                found != verdict.details.end() && found->is_string() ? found->get<std::string>() : "";
            return value.empty() ? fallback : value;
        };
        const auto details_box = verdict.details.find("bbox");
        _emit_generation_diagnostic(
            "[DOWNLOAD_ACTION_REJECT] reason=" + verdict.reason +
                " data_testid=" + cut_text(detail("data_testid", candidate.data_testid), 80) +
                " aria=" + cut_text(detail("aria_label", candidate.aria_label), 80) + " bbox=" +
                download::box_text(details_box != verdict.details.end()
                                       ? box_from_json(*details_box)
                                       : std::optional<cdp::Box>(candidate.box)),
            event_callback);
        nlohmann::ordered_json entry = with_source(candidate.safe_dict(), candidate.action_type, phase);
        entry["excluded_reason"] = verdict.reason;
        before_hover.push_back(std::move(entry));
        return false;
    };
    // True for a preferred control and empty for others. Empty means that no link is known, which
    // is not the same as passing false to the validation.
    const auto link_hint = [&](const ImageTriggerCandidate& candidate) -> std::optional<bool> {
        const bool is_preferred = std::any_of(preferred.begin(), preferred.end(), [&](const cdp::Locator& p) {
            return same_control(p, candidate.locator);
        });
        return is_preferred ? std::optional<bool>(true) : std::nullopt;
    };

    // Both values are required: preserved_candidate dereferences the locator, and without a
    // recorded box it would fill in a default one.
    if (detection.stable_action_locator && detection.stable_action_bbox) {
        ClassifiedImageTriggerCandidate candidate = preserved_candidate(detection);
        if (accept(candidate, "download_stable_action", detection.stable_action_structurally_linked)) {
            before_hover.push_back(
                with_source(candidate.safe_dict(), candidate.action_type, "generation_stable_action"));
            chosen = std::move(candidate);
        } else {
            // The refused control must leave the list before the searches below read it; otherwise
            // it would be preferred again and link_hint would vouch for it.
            std::erase_if(preferred, [&](const cdp::Locator& p) {
                return same_control(p, *detection.stable_action_locator);
            });
            // If the connected control is the one just refused, the report must no longer call it
            // available.
            if (detection.connected_download_locator &&
                same_control(*detection.connected_download_locator, *detection.stable_action_locator))
                connected = false;
            // The workflow goes back to the found image only if it had already reached the share
            // action. The preserved action is cleared in the same step, so the state does not keep
            // a control that failed validation.
            if (_generation_workflow_step >= GenerationWorkflowStep::SHARE_ACTION_FOUND) {
                _rollback_generation_workflow_step(GenerationWorkflowStep::GENERATED_IMAGE_FOUND,
                                                   "invalid_generated_image_action", event_callback);
                _clear_preserved_share_action();
            }
        }
    }

    const PlainTriggerLocator page_view(_page);
    // Runs one search around the given image and validates the single candidate it selects; if
    // that one is refused, the next try comes from a later stage. A cdp::Error counts as nothing
    // found, so the following stages still run.
    const auto anchor_search = [&](const cdp::Locator& image, const cdp::Box& image_box, bool hover,
                                   std::vector<nlohmann::ordered_json>& record, const std::string& phase) {
        const PlainTriggerLocator image_view(image);
        ImageTriggerSearchOptions options;
        options.emitter = [](const std::string& line) { logging::debug(line, download::DOWNLOADING_STAGE); };
        // Copied at the time of each call, so a control removed after its refusal is absent here.
        options.preferred_locators = preferred;
        options.identity_hint = hint;
        options.hover = hover;
        ImageTriggerSearch search;
        try {
            search = find_image_action_trigger({image_view, image_box}, page_view, options);
        } catch (const cdp::Error&) {
            return;
        }
        // Inspected controls are recorded before the selection is checked, so a search without a
        // result still shows what it looked at.
        record.insert(record.end(), search.inspected.begin(), search.inspected.end());
        if (!search.selected) return;
        ClassifiedImageTriggerCandidate candidate(*search.selected);
        const std::optional<bool> linked = link_hint(candidate);
        if (accept(candidate, phase, linked)) chosen = std::move(candidate);
    };

    // The second pass repeats the search with hover, and just when the first pass brought no
    // accepted control. Its findings go into a separate list so that the report can tell the two
    // passes apart.
    if (!chosen && anchor && box) {
        anchor_search(*anchor, *box, false, before_hover, "download_anchor_scan");
        if (!chosen) {
            hover_attempted = true;
            anchor_search(*anchor, *box, true, after_hover, "download_anchor_hover_scan");
        }
    }
    // With no image to search around, the remaining preferred controls are inspected directly.
    // Here box can only be the recorded one, since a live box needs an anchor.
    if (!chosen && !anchor && box) {
        for (std::size_t i = 0; i < preferred.size() && !chosen; ++i) {
            std::optional<ImageTriggerCandidate> found;
            try {
                found = inspect_image_trigger(PlainTriggerLocator(preferred[i]), "stable_action_locator",
                                              "stable", *box, static_cast<int>(i));
            } catch (const cdp::Error&) {
                found.reset();
            }
            // Controls that the inspection itself excluded are passed over without validation, so
            // they do not set rejected_any.
            if (!found || !found->excluded_reason.empty()) continue;
            // The bonus does not rank these controls against each other, because the loop stops at
            // the first accepted one; it raises the score that is reported if this one is
            // selected.
            found->score += 2000.0;
            ClassifiedImageTriggerCandidate candidate(*found);
            before_hover.push_back(candidate.safe_dict());
            if (accept(candidate, "download_preferred_scan", true)) chosen = std::move(candidate);
        }
    }
    // Waits before each attempt, so 3 retries at 500 ms add up to 1500 ms of waiting besides the
    // searches. A retry count of 0 skips the loop.
    for (int attempt = 1; attempt <= _settings.retry_count && !chosen; ++attempt) {
        logging::info("DOWNLOAD_SHARE_TRIGGER_RETRY: attempt=" + std::to_string(attempt) +
                          " wait_seconds=" + download::fixed(_settings.download_poll_interval_ms / 1000.0, 2),
                      download::DOWNLOADING_STAGE);
        _wait_interruptibly(_settings.download_poll_interval_ms);
        // The image is looked up afresh each time, as the page may have replaced the element
        // meanwhile. An attempt without an anchor or box is used up, and the next one waits again.
        const std::optional<cdp::Locator> retry_anchor = _resolve_image_anchor(detection);
        if (!retry_anchor) continue;
        std::optional<cdp::Box> retry_box = _safe_bounding_box(*retry_anchor);
        if (!retry_box) retry_box = detection.bounding_box;
        if (!retry_box) continue;
        hover_attempted = true;
        anchor_search(*retry_anchor, *retry_box, true, after_hover,
                      "download_retry_" + std::to_string(attempt));
    }

    // Stored before the failure branch below, so the inspected controls are kept when no trigger
    // was found too.
    _download.trigger_candidate_diagnostics = before_hover;
    _download.trigger_candidate_diagnostics.insert(_download.trigger_candidate_diagnostics.end(),
                                                   after_hover.begin(), after_hover.end());
    // Replaces the selector text the candidate carried with the name of the locator it came from.
    // In this scope, a control that is not the stable one is the connected one.
    if (chosen && chosen->scope == "stable") {
        chosen->selector =
            detection.stable_action_locator && same_control(chosen->locator, *detection.stable_action_locator)
                ? "stable_action_locator"
                : "connected_download_locator";
    }
    // Counts entries with a numeric distance up to and including the limit and no exclusion
    // reason: 120.0 counts, 120.5 does not, and neither does a control at 40 that was refused.
    const int distance_count = static_cast<int>(std::count_if(
        _download.trigger_candidate_diagnostics.begin(), _download.trigger_candidate_diagnostics.end(),
        [](const nlohmann::ordered_json& entry) {
            const auto distance = entry.find("distance");
            const auto excluded = entry.find("excluded_reason");
            const bool has_exclusion =
                excluded != entry.end() && excluded->is_string() && !excluded->get<std::string>().empty();
            return distance != entry.end() && distance->is_number() &&
                   distance->get<double>() <= DISTANCE_CANDIDATE_LIMIT && !has_exclusion;
        }));
    // Filled by position, so the values must keep the order of the struct's fields. The code and
    // message are set further down, once it is clear that the search failed.
    DownloadDiscoveryReport report{{},
                                   {},
                                   source_name,
                                   anchor.has_value(),
                                   connected,
                                   detection.response_container_locator.has_value(),
                                   detection.image_container_locator.has_value(),
                                   hover_attempted,
                                   static_cast<int>(before_hover.size()),
                                   static_cast<int>(after_hover.size()),
                                   distance_count};
    logging::info(
        std::string("DOWNLOAD_DISCOVERY: image_anchor_available=") +
            download::log_flag(report.image_anchor_available) +
            " connected_download_locator_available=" + download::log_flag(connected) +
            " latest_assistant_scope_found=" + download::log_flag(report.latest_assistant_scope_found) +
            " image_container_found=" + download::log_flag(report.image_container_found) +
            " hover_attempted=" + download::log_flag(hover_attempted) +
            " candidate_count_before_hover=" + std::to_string(report.candidate_count_before_hover) +
            " candidate_count_after_hover=" + std::to_string(report.candidate_count_after_hover) +
            " distance_candidate_count=" + std::to_string(distance_count),
        download::DOWNLOADING_STAGE);

    if (!chosen) {
        logging::info("IMAGE_ACTION_TRIGGER_FOUND=False", download::DOWNLOADING_STAGE);
        // The order of the cases sets their priority: a missing anchor is reported even if a
        // control was also refused, and a refusal outranks the plain not-found case.
        if (!anchor) {
            report.code = "IMAGE_ANCHOR_LOST";
            report.message = "Detected image anchor could not be resolved";
        } else if (rejected_any) {
            report.code = "INVALID_GENERATED_IMAGE_ACTION";
            report.message =
                "The preserved action was not linked to the generated image; image action re-detection is "
                "required";
        } else {
            report.code = "IMAGE_ACTION_TRIGGER_NOT_FOUND";
            // The figure in the text is capped at 10 seconds: a timeout of 30000 ms reads "10" and
            // one of 2500 ms reads "2.5".
            report.message = "No valid image-bottom-right action trigger was found within " +
                             shortest_seconds(std::min(10000, _settings.download_timeout_ms)) + " seconds";
        }
        // This call has to leave by throwing, because the code below dereferences chosen.
        _raise_download_discovery_failure(report);
    }

    // Page texts are cut to keep the diagnostics short, and the score is rounded to one decimal:
    // 2143.27 becomes 21432.7, then 21433, then 2143.3. An empty action type falls back to the one
    // recorded at detection.
    nlohmann::ordered_json selected{
        {"selector", chosen->selector},
        {"strategy", chosen->scope},
        {"bbox", download::rounded_box_json(chosen->box)},
        {"distance", chosen->distance},
        {"aria_label", cut_text(chosen->aria_label, 80)},
        {"title", cut_text(chosen->title, 80)},
        {"role", cut_text(chosen->role, 40)},
        {"score", std::round(chosen->score * 10.0) / 10.0},
        {"identity", chosen->identity},
        {"index", chosen->index},
        {"data_testid", chosen->data_testid},
        {"container_identity", chosen->container_identity},
        {"sibling_index", chosen->sibling_index},
        {"action_type", chosen->action_type.empty() ? detection.stable_action_type : chosen->action_type},
    };
    // The count and the list come from the same vector and include refused controls, so the count
    // is not the number of usable buttons.
    _download.diagnostics.set("candidate_button_count", _download.trigger_candidate_diagnostics.size());
    _download.diagnostics.set("candidate_buttons", _download.trigger_candidate_diagnostics);
    _download.diagnostics.set("selected_trigger_candidate", selected);
    return *chosen;
}

}  // namespace morvane
