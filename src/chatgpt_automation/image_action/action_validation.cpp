// Validation of a control as the generated image's own action.

#include "chatgpt_automation/image_action/action_validation.h"

#include "cdp/errors.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/image_action/page_scripts.h"
#include "generated_image_download/image_action_words.h"
#include "generated_image_download/page_fields.h"

namespace morvane {

namespace {

// Passed as the time-out of the single script call in _action_dom_scope.
constexpr int DOM_SCOPE_READ_TIMEOUT_MS = 1000;

// Each phrase names both the image and the action, so a label of just "Share" or "Download"
// carries none of them. Two are the Korean counterparts of the English ones.
constexpr std::array<std::string_view, 5> EXPLICIT_IMAGE_ACTION_WORDS = {
    "이 이미지 공유", "share this image", "share image", "이미지 다운로드", "download image"};

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes of UTF-8 text such as Korean labels can be where char is signed.
std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// dump() without an indent gives compact JSON, which keeps the box on one line of the diagnostic.
std::string box_text(const cdp::Box& box) {
    return box_json(box).dump();
}

}  // namespace

// The nested braces become a JSON object because every inner pair starts with a string. The keys
// are the names under which the page scripts receive the selectors, so a key is renamed here and
// in the scripts together.
nlohmann::json action_scope_selectors::as_json() {
    return {{"sidebar", SIDEBAR},
            {"composer", COMPOSER},
            {"conversationToolbar", CONVERSATION_TOOLBAR},
            {"response", RESPONSE},
            {"card", CARD}};
}

// Every field falls back on its own: a missing key or a value of the wrong type leaves that field
// empty or false while the others are still taken. A result that is no object, such as null, gives
// the all-default scope.
ActionDomScope ActionDomScope::from_json(const nlohmann::json& value) {
    ActionDomScope scope;
    if (!value.is_object()) return scope;
    // The type is tested before get<std::string>() because that call throws on a mismatch; a null
    // nearestCard therefore reads as "".
    const auto text = [&](const char* key) {
        const auto found = value.find(key);
        return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    // Only a JSON true counts; 1 or "true" reads as false.
    const auto boolean = [&](const char* key) {
        const auto found = value.find(key);
        return found != value.end() && found->is_boolean() && found->get<bool>();
    };
    scope.aria_label = text("ariaLabel");
    scope.data_testid = text("dataTestid");
    scope.in_header = boolean("inHeader");
    scope.in_nav = boolean("inNav");
    scope.in_sidebar = boolean("inSidebar");
    scope.in_composer = boolean("inComposer");
    scope.in_conversation_toolbar = boolean("inConversationToolbar");
    scope.nearest_response = text("nearestResponse");
    scope.nearest_card = text("nearestCard");
    return scope;
}

// The scope is normalised before it is compared, while container_identity is compared exactly as
// stored.
bool _candidate_has_structural_image_relation(const ImageTriggerCandidate* candidate) {
    if (!candidate) return false;
    const std::string scope = normalize_image_action_text(candidate->scope);
    // A direct share is decided here and never reaches the tests below, so one with any other
    // container is unlinked whatever else is known about it.
    if (scope == "direct_share")
        return candidate->container_identity == "same_card" ||
               candidate->container_identity == "same_response";
    if (scope == "roi" || scope == "image_batch") return true;
    return scope.starts_with("ancestor_") || scope.starts_with("sibling_");
}

// The space keeps the last word of one text from running into the first of the next. It also lets
// a phrase form across neighbours: "download" followed by "image" joins to "download image" and
// matches.
bool _is_explicit_image_action_semantic(std::initializer_list<std::string_view> texts) {
    std::string joined;
    for (const std::string_view text : texts) {
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    return contains_any_word(normalize_image_action_text(joined), EXPLICIT_IMAGE_ACTION_WORDS);
}

// The order of the tests decides which reason is reported: a control in both the header and the
// navigation gives "conversation_header_action". Explicit wording never suffices alone, since an
// unlinked control is refused by the composer test or, outside the composer, by the last one.
std::string generated_image_action_rejection(std::string_view data_testid, const ActionDomScope& scope,
                                             bool explicit_image_semantic, bool structurally_linked) {
    // Compared as a whole, ignoring ASCII case: "Share-Chat-Button" is refused here,
    // "share-chat-button-2" is not. Coming first, it holds even for a control that counts as
    // linked.
    if (lower_ascii(data_testid) == "share-chat-button") return "global_chat_share_button";
    if (scope.in_header || scope.in_conversation_toolbar) return "conversation_header_action";
    if (scope.in_nav) return "navigation_action";
    if (scope.in_sidebar) return "sidebar_action";
    // The composer is the one region with an exception, and it takes both conditions: a linked
    // "download image" control passes, a linked control labelled only "share" does not.
    if (scope.in_composer && !(explicit_image_semantic && structurally_linked)) return "composer_action";
    if (!structurally_linked) return "not_linked_to_generated_image";
    return {};
}

// For example, a"b\c becomes a\"b\\c, so neither character can end the quoted value early or
// swallow the one after it.
std::string _css_attribute_value(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Only std::exception is absorbed. The budget's time-out and cancel signals are not derived from
// it, so they would pass through this handler to the caller.
ActionDomScope ChatGptAutomation::_action_dom_scope(const cdp::Locator& control) {
    try {
        return ActionDomScope::from_json(image_action_scripts::call_element_script(
            control, "action_scope.js", {{"scopes", action_scope_selectors::as_json()}},
            DOM_SCOPE_READ_TIMEOUT_MS));
    } catch (const std::exception&) {
        return {};  // unreadable: the validation rests on the candidate's own fields
    }
}

// Merges what the candidate already carries with a fresh reading of its place in the page, lets
// generated_image_action_rejection decide, and reports the outcome both as a diagnostic line and
// as details. A null candidate returns before the page is read and leaves no diagnostic.
ActionValidation ChatGptAutomation::_validate_generated_image_action(
    const ImageTriggerCandidate* candidate, std::string_view phase, const EventCallback& event_callback,
    std::optional<bool> structurally_linked_hint) {
    if (!candidate) return {false, "action_missing", nlohmann::ordered_json::object()};
    const ActionDomScope scope = _action_dom_scope(candidate->locator);
    // The candidate's own values win; the page's reading only fills the blanks, here and for the
    // aria label.
    const std::string data_testid =
        !candidate->data_testid.empty() ? candidate->data_testid : scope.data_testid;
    const std::string aria_label = !candidate->aria_label.empty() ? candidate->aria_label : scope.aria_label;
    // A given hint replaces the scope-based answer in both directions: false makes even a "roi"
    // candidate unlinked, true links a "page" one.
    const bool linked =
        structurally_linked_hint.value_or(_candidate_has_structural_image_relation(candidate));
    // Uses the merged aria label and test id, so wording found only in the page still counts;
    // title and text come from the candidate alone.
    const bool explicit_semantic =
        _is_explicit_image_action_semantic({aria_label, candidate->title, candidate->text, data_testid});
    const std::string reason =
        generated_image_action_rejection(data_testid, scope, explicit_semantic, linked);

    // Emitted for accepted and refused controls alike, with long texts cut to 80. The toolbar flag
    // is not printed, so reason=conversation_header_action next to in_header=false means the
    // control sits in the conversation toolbar.
    _emit_generation_diagnostic(
        "[ACTION_SCOPE_CHECK] phase=" + std::string(phase) +
            " valid=" + page_fields::flag_text(reason.empty()) + " reason=" +
            (reason.empty() ? std::string("accepted") : reason) + " aria=" + cut_text(aria_label, 80) +
            " data_testid=" + cut_text(data_testid, 80) + " bbox=" + box_text(candidate->box) +
            " scope=" + candidate->scope + " container=" + cut_text(candidate->container_identity, 80) +
            " nearest_response=" + cut_text(scope.nearest_response, 80) + " nearest_card=" +
            cut_text(scope.nearest_card, 80) + " in_header=" + page_fields::flag_text(scope.in_header) +
            " in_nav=" + page_fields::flag_text(scope.in_nav) +
            " in_sidebar=" + page_fields::flag_text(scope.in_sidebar) +
            " in_composer=" + page_fields::flag_text(scope.in_composer) +
            " structurally_linked=" + page_fields::flag_text(linked) +
            " explicit_image_semantic=" + page_fields::flag_text(explicit_semantic),
        event_callback);

    ActionValidation validation;
    // Both fields derive from the same string, so valid is true exactly when reason is empty;
    // "accepted" exists only in the diagnostic.
    validation.valid = reason.empty();
    validation.reason = reason;
    // Unlike the diagnostic, the details keep the texts uncut and include the toolbar flag.
    validation.details = {
        {"aria_label", aria_label},
        {"data_testid", data_testid},
        {"bbox", box_json(candidate->box)},
        {"scope", candidate->scope},
        {"container_identity", candidate->container_identity},
        {"nearest_response", scope.nearest_response},
        {"nearest_card", scope.nearest_card},
        {"in_header", scope.in_header},
        {"in_nav", scope.in_nav},
        {"in_sidebar", scope.in_sidebar},
        {"in_composer", scope.in_composer},
        {"in_conversation_toolbar", scope.in_conversation_toolbar},
        {"structurally_linked", linked},
        {"explicit_image_semantic", explicit_semantic},
    };
    return validation;
}

}  // namespace morvane
