#pragma once
// Whether a control is the generated image's own action: not the conversation's share
// button, not in the header, navigation, sidebar or composer, and linked to the image.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "generated_image_download/image_trigger_candidate.h"

namespace morvane {

/// Selectors of the page regions the scans and the validation tell apart; passed to
/// every page script so that one table holds them.
namespace action_scope_selectors {
inline constexpr std::string_view SIDEBAR = R"(aside, [data-testid*="sidebar"], [class*="sidebar"])";
inline constexpr std::string_view COMPOSER = R"(form, [data-testid*="composer"], [class*="composer"])";
inline constexpr std::string_view CONVERSATION_TOOLBAR =
    R"([data-testid*="conversation-header"], [data-testid*="conversation-toolbar"], header [class*="toolbar"], header [role="toolbar"])";
inline constexpr std::string_view RESPONSE =
    R"([data-message-author-role="assistant"], article[data-testid*="conversation-turn-assistant"], article)";
inline constexpr std::string_view CARD =
    R"(figure, [data-testid*="image"], [class*="image"], [class*="group"], [class*="relative"])";
/// The selectors above as the page scripts' `scopes` argument.
nlohmann::json as_json();
}  // namespace action_scope_selectors

/// Where a control sits in the page (`_action_dom_scope`); all false/empty when unread.
struct ActionDomScope {
    std::string aria_label;
    std::string data_testid;
    bool in_header = false;
    bool in_nav = false;
    bool in_sidebar = false;
    bool in_composer = false;
    bool in_conversation_toolbar = false;
    std::string nearest_response;
    std::string nearest_card;

    static ActionDomScope from_json(const nlohmann::json& value);
};

/// The verdict of `_validate_generated_image_action`.
struct ActionValidation {
    bool valid = false;
    std::string reason;  ///< "" when valid
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
};

/// Scope-based link: direct_share with a same_card/same_response container, roi,
/// image_batch, ancestor_N and sibling_N are linked; page and stable are not.
bool _candidate_has_structural_image_relation(const ImageTriggerCandidate* candidate);

/// Whether the normalised join of `texts` names an image share or image download.
bool _is_explicit_image_action_semantic(std::initializer_list<std::string_view> texts);

/// The first rejection that holds for a control at `scope` ("" when it is acceptable).
std::string generated_image_action_rejection(std::string_view data_testid, const ActionDomScope& scope,
                                             bool explicit_image_semantic, bool structurally_linked);

/// `text` for a double-quoted attribute selector: backslashes doubled, quotes escaped.
std::string _css_attribute_value(std::string_view text);

}  // namespace morvane
