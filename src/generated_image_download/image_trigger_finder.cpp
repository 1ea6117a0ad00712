/*
 * Finds the control near an image that most likely opens its share or download action.
 * find_image_action_trigger may first hover the image, then inspects the preferred locators one by
 * one, then has a page script report the controls of the surrounding scopes in one call. Both
 * routes turn the script's answer into ImageTriggerFacts, judge it with score_image_trigger and
 * build the record with make_candidate. Excluded controls stay in the report with their reason,
 * and the highest score among the others is selected.
 */
#include "generated_image_download/image_trigger_finder.h"

#include <QFile>
#include <chrono>
#include <cmath>

#include "cdp/errors.h"
#include "cdp/page.h"
#include "generated_image_download/image_action_words.h"
#include "generated_image_download/page_fields.h"
#include "models/identity_hash.h"

// Resources of a static library must be registered by hand, outside any namespace.
static void register_image_trigger_resources() {
    Q_INIT_RESOURCE(image_trigger);
}

namespace morvane {

namespace {

constexpr std::string_view CONTROL_SELECTOR = "button, a, [role='button']";
constexpr std::string_view PREFERRED_SELECTOR = "stable_action_locator";
constexpr std::string_view MARK_ATTRIBUTE = "data-morvane-trigger-id";
constexpr int CONTROLS_PER_SCOPE = 250;
constexpr int ANCESTOR_LEVELS = 8;
// One read of a control's facts; the page answers in a few ms unless it is hung.
constexpr int FACTS_READ_TIMEOUT_MS = 500;
// Applies separately to the scroll, the hover and the box read, so with the settle wait the hover
// stage is allowed about 3.5 seconds.
constexpr int HOVER_STEP_TIMEOUT_MS = 1000;
constexpr int HOVER_SETTLE_MS = 500;

// The script is loaded on first use and kept for the life of the process. Registration has to come
// before the open, or the resource path would not be found. If loading throws, the static stays
// uninitialised and the next call tries again.
const std::string& facts_script() {
    static const std::string source = [] {
        register_image_trigger_resources();
        QFile file(":/generated_image_download/image_trigger_facts.js");
        if (!file.open(QIODevice::ReadOnly))
            throw std::logic_error("the image trigger script is missing from the build");
        return file.readAll().toStdString();
    }();
    return source;
}

std::string rounded_integer(double value) {
    return std::to_string(round_half_even(value));
}

ImageTriggerCandidate make_candidate(cdp::Locator locator, std::string selector, std::string scope, int index,
                                     const ImageTriggerFacts& facts, const ImageTriggerScore& score) {
    // Dereferences facts.box without a check, so call it only after score_image_trigger has
    // returned a score for the same facts, which guarantees a box.
    return ImageTriggerCandidate{
        .locator = std::move(locator),
        .selector = std::move(selector),
        .scope = std::move(scope),
        .box = *facts.box,
        .distance = score.distance,
        .score = score.score,
        .tag = facts.tag,
        .role = facts.role,
        .aria_label = facts.aria_label,
        .title = facts.title,
        .text = facts.text,
        .index = index,
        .data_testid = facts.data_testid,
        .identity = score.identity,
        .container_identity = facts.container_identity,
        .sibling_index = facts.sibling_index,
        .excluded_reason = score.excluded_reason,
    };
}

// Adds up independent matches, at most 900 + 300 + 700 + 400 + 100 = 2400. Empty hint fields earn
// nothing, since otherwise every unlabelled control would match an unlabelled hint.
double hint_bonus(const ImageTriggerCandidate& candidate, const ImageTriggerIdentityHint& hint) {
    double bonus = 0;
    const std::string hint_label = normalize_image_action_text(hint.aria_label);
    if (!hint_label.empty() && normalize_image_action_text(candidate.aria_label) == hint_label) bonus += 900;
    const std::string hint_title = normalize_image_action_text(hint.title);
    if (!hint_title.empty() && normalize_image_action_text(candidate.title) == hint_title) bonus += 300;
    if (!hint.data_testid.empty() && candidate.data_testid == hint.data_testid) bonus += 700;
    // Compares the top-left corners only: a control that moved by 24 and 32 pixels is exactly 40
    // away and still earns the bonus.
    if (hint.bbox && std::hypot(candidate.box.x - hint.bbox->x, candidate.box.y - hint.bbox->y) <= 40)
        bonus += 400;
    if (hint.index && candidate.index == *hint.index) bonus += 100;
    return bonus;
}

/// What makes two scope candidates the same control for the duplicate test.
std::string duplicate_key(const ImageTriggerCandidate& candidate) {
    const cdp::Box box = rounded_box(candidate.box);
    return std::to_string(box.x) + "|" + std::to_string(box.y) + "|" + std::to_string(box.width) + "|" +
           std::to_string(box.height) + "|" + normalize_image_action_text(candidate.aria_label) + "|" +
           normalize_image_action_text(candidate.title);
}

std::string scan_id() {
    return "t" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

void emit_line(const TriggerEmitter& emitter, std::string_view tag, const ImageTriggerCandidate& candidate) {
    // An empty emitter must be skipped, because calling an empty std::function throws. The check
    // also saves building the JSON when nobody listens.
    if (emitter) emitter(std::string(tag) + " " + candidate.safe_dict().dump());
}

/// Hover the image so that its overlay controls show; returns its fresh box, if read.
cdp::Box hover_image(const ImageTriggerAnchor& anchor, const TriggerLocator& page) {
    // Starts from the known box, which is replaced only if all the steps succeed and a fresh box
    // is read. The handler catches std::exception alone, so a thrown type outside that hierarchy
    // passes through to the caller; widening it would swallow such signals.
    cdp::Box box = anchor.box;
    try {
        anchor.locator.scroll_into_view_if_needed(HOVER_STEP_TIMEOUT_MS);
        anchor.locator.hover(HOVER_STEP_TIMEOUT_MS);
        page.wait_for_timeout(HOVER_SETTLE_MS);
        if (const auto fresh = anchor.locator.bounding_box(HOVER_STEP_TIMEOUT_MS)) box = *fresh;
    } catch (const std::exception&) {
        // An image that cannot be hovered is still searched around its known box.
    }
    return box;
}

}  // namespace

ImageTriggerFacts ImageTriggerFacts::from_json(const nlohmann::json& value) {
    ImageTriggerFacts facts;
    if (!value.is_object()) return facts;
    // Visible and enabled default to false, so a reply that lacks either of them is later rejected
    // as no candidate.
    facts.visible = value.value("visible", false);
    facts.enabled = value.value("enabled", false);
    facts.has_disabled_attribute = value.value("hasDisabledAttribute", false);
    facts.aria_disabled = normalize_image_action_text(page_fields::text(value, "ariaDisabled"));
    if (value.contains("box")) facts.box = box_from_json(value["box"]);
    facts.tag = page_fields::text(value, "tag");
    facts.role = page_fields::text(value, "role");
    facts.aria_label = page_fields::text(value, "ariaLabel");
    facts.title = page_fields::text(value, "title");
    facts.data_testid = page_fields::text(value, "dataTestid");
    facts.text = page_fields::text(value, "text");
    facts.svg_count = value.value("svgCount", 0);
    const std::string pointer_events = page_fields::text(value, "pointerEvents");
    // Missing or empty pointerEvents keeps "auto", and an opacity that is not a number keeps 1.0,
    // so neither gap rules a control out.
    if (!pointer_events.empty()) facts.pointer_events = pointer_events;
    if (value.contains("opacity") && value["opacity"].is_number())
        facts.opacity = value["opacity"].get<double>();
    facts.container_identity = page_fields::text(value, "containerIdentity");
    facts.sibling_index = value.value("siblingIndex", -1);
    return facts;
}

std::optional<ImageTriggerScore> score_image_trigger(const ImageTriggerFacts& facts, std::string_view scope,
                                                     const cdp::Box& image_box) {
    // These checks return nothing at all, so the control leaves no trace in the search report. The
    // reasons set further down keep the control in the report but bar it from selection.
    if (!facts.visible || !facts.enabled || facts.has_disabled_attribute || facts.aria_disabled == "true")
        return std::nullopt;
    if (!facts.box || facts.box->width <= 0 || facts.box->height <= 0) return std::nullopt;
    if (facts.pointer_events == "none" || facts.opacity <= 0) return std::nullopt;
    const cdp::Box& box = *facts.box;

    // The four texts are searched as one normalised string, so a word in the test id counts as
    // much as one in the label.
    const std::string semantic =
        normalized_join({facts.aria_label, facts.title, facts.data_testid, facts.text});
    const bool positive = contains_any_word(semantic, IMAGE_ACTION_WORDS);
    const bool strong_share = contains_any_word(semantic, STRONG_IMAGE_SHARE_WORDS);
    const std::string excluded_word = first_word_in(semantic, IMAGE_ACTION_EXCLUDED_WORDS);
    const bool has_svg = facts.svg_count > 0;

    ImageTriggerScore result;
    result.distance = _image_bottom_right_distance(image_box, box);
    const bool overlaps = boxes_overlap(image_box, box);
    // Scopes other than the whole page, "stable" included, count as related to the image by their
    // position alone. A control from the page scope has to overlap the image or carry a strong
    // share word.
    const bool relational = scope != "page";

    // The first matching reason wins, so the order decides what the report says: a control that is
    // both too far away and not compact is reported as too far. A strong share word overrides an
    // excluded word but not the distance or size limits.
    if (!excluded_word.empty() && !strong_share)
        result.excluded_reason = "excluded:" + excluded_word;
    else if (result.distance > IMAGE_TRIGGER_RADIUS)
        result.excluded_reason = "too_far_from_image_bottom_right";
    else if (!is_compact_control(box))
        result.excluded_reason = "not_compact";
    else if (!relational && !overlaps && !strong_share)
        result.excluded_reason = "not_image_related";
    else if (!positive && !has_svg)
        result.excluded_reason = "no_action_or_svg_signal";

    // With all signals present the sum is 500 + 1000 + 300 + 250 + 180 + 140 = 2370, and each
    // pixel of distance costs 2, so at 30 pixels it is 2310. Excluded controls get a score too,
    // for the report.
    result.score = 500.0 + (strong_share ? 1000 : 0) + (positive ? 300 : 0) + (relational ? 250 : 0) +
                   (overlaps ? 180 : 0) + (has_svg ? 140 : 0) - 2.0 * result.distance;
    // The box is part of the identity, so the same button gets another one after moving by a few
    // pixels. Rounding to whole pixels absorbs small jitter, for example 100.2 against 100.4. The
    // inner text is left out, so a change there alone keeps the identity.
    result.identity = short_sha256(
        facts.tag + "|" + facts.role + "|" + normalize_image_action_text(facts.aria_label) + "|" +
        normalize_image_action_text(facts.title) + "|" + facts.data_testid + "|" + rounded_integer(box.x) +
        "|" + rounded_integer(box.y) + "|" + rounded_integer(box.width) + "|" + rounded_integer(box.height));
    return result;
}

std::optional<ImageTriggerCandidate> inspect_image_trigger(const TriggerLocator& locator,
                                                           const std::string& selector,
                                                           const std::string& scope,
                                                           const cdp::Box& image_box, int index) {
    // The candidate stores this raw locator and not the one passed in, so without it there is no
    // point in reading the page.
    const std::optional<cdp::Locator> raw = locator.raw_locator();
    if (!raw) return std::nullopt;
    ImageTriggerFacts facts;
    try {
        facts = ImageTriggerFacts::from_json(
            locator.evaluate(facts_script(), nlohmann::json{{"mode", "element"}}, FACTS_READ_TIMEOUT_MS));
    } catch (const std::exception&) {
        return std::nullopt;  // gone, detached or unreadable: not a candidate
    }
    const auto score = score_image_trigger(facts, scope, image_box);
    if (!score) return std::nullopt;
    return make_candidate(*raw, selector, scope, index, facts, *score);
}

ImageTriggerSearch find_image_action_trigger(const ImageTriggerAnchor& anchor, const TriggerLocator& page,
                                             const ImageTriggerSearchOptions& options) {
    // All later distances and overlaps use this box, so it has to be settled before the first
    // control is scored.
    const cdp::Box image_box = options.hover ? hover_image(anchor, page) : anchor.box;
    std::vector<ImageTriggerCandidate> inspected;

    for (std::size_t i = 0; i < options.preferred_locators.size(); ++i) {
        auto candidate =
            inspect_image_trigger(*page.wrap(options.preferred_locators[i]), std::string(PREFERRED_SELECTOR),
                                  "stable", image_box, static_cast<int>(i));
        if (!candidate) continue;
        // The bonus does not clear an excluded reason, so a preferred control that was excluded
        // still cannot be selected. Preferred controls get no hint bonus.
        candidate->score += 2000;
        inspected.push_back(std::move(*candidate));
    }

    // The empty array is also the fallback for a reply without scopes. If both reads fail, the
    // loop below does nothing and the preferred candidates alone decide.
    nlohmann::json scopes = nlohmann::json::array();
    const nlohmann::json arguments = {
        {"mode", "scopes"},          {"selector", CONTROL_SELECTOR},    {"limit", CONTROLS_PER_SCOPE},
        {"levels", ANCESTOR_LEVELS}, {"markAttribute", MARK_ATTRIBUTE}, {"scanId", scan_id()}};
    try {
        scopes =
            anchor.locator.evaluate(facts_script(), arguments, FACTS_READ_TIMEOUT_MS).value("scopes", scopes);
    } catch (const std::exception&) {
        // The image is gone: its ancestors cannot be walked, the page still can.
        try {
            scopes = page.evaluate(facts_script(), arguments, FACTS_READ_TIMEOUT_MS).value("scopes", scopes);
        } catch (const std::exception&) {
        }
    }

    const std::shared_ptr<cdp::Page> raw_page = page.page();
    std::vector<std::string> taken;
    for (const nlohmann::json& scope : scopes) {
        const std::string word = page_fields::text(scope, "scope");
        for (const nlohmann::json& control : scope.value("controls", nlohmann::json::array())) {
            const ImageTriggerFacts facts =
                ImageTriggerFacts::from_json(control.value("facts", nlohmann::json()));
            const auto score = score_image_trigger(facts, word, image_box);
            // Without a raw page no locator can be built for a marked control, so it is dropped
            // even if it scored well.
            if (!score || !raw_page) continue;
            // Addresses the control by the mark the script reported for it, so the locator does
            // not depend on its position or text.
            const std::string selector =
                "[" + std::string(MARK_ATTRIBUTE) + "=\"" + page_fields::text(control, "mark") + "\"]";
            ImageTriggerCandidate candidate = make_candidate(raw_page->locator(selector), selector, word,
                                                             control.value("index", 0), facts, *score);
            // Added before the candidate is emitted and stored, so the reported score is the one
            // used for the selection.
            if (options.identity_hint) candidate.score += hint_bonus(candidate, *options.identity_hint);
            const std::string key = duplicate_key(candidate);
            // Nested scopes can report the same control again. The first scope to report it keeps
            // it, even if the candidate was excluded there. Preferred candidates are not in this
            // list, so one of them may appear a second time.
            if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
            taken.push_back(key);
            emit_line(options.emitter, "IMAGE_TRIGGER_CANDIDATE", candidate);
            inspected.push_back(std::move(candidate));
        }
    }

    ImageTriggerSearch search;
    // Points into inspected, which must not grow or be destroyed while it is in use; the selected
    // candidate is therefore copied out below.
    const ImageTriggerCandidate* best = nullptr;
    for (const ImageTriggerCandidate& candidate : inspected) {
        search.inspected.push_back(candidate.safe_dict());
        // The strict comparison keeps the earlier candidate on equal scores, which favours
        // preferred locators and then the scopes reported first.
        if (candidate.excluded_reason.empty() && (!best || candidate.score > best->score)) best = &candidate;
    }
    if (best) {
        emit_line(options.emitter, "IMAGE_TRIGGER_SELECTED", *best);
        search.selected = *best;
    }
    return search;
}

}  // namespace morvane
