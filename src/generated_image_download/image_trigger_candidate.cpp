/*
 * Turns candidate records and boxes into JSON for diagnostics, and reads boxes back from JSON.
 * Both safe_dict methods pass through the same helpers, which round the numbers and shorten the
 * free texts. The classified form starts from the base form and appends its own two keys.
 */
#include "generated_image_download/image_trigger_candidate.h"

#include <QList>
#include <QString>
#include <cmath>

#include "generated_image_download/image_action_words.h"

namespace morvane {

namespace {

constexpr std::size_t SAFE_TEXT_CHARS = 80;

double one_decimal(double value) {
    return std::round(value * 10.0) / 10.0;
}

}  // namespace

std::string cut_text(std::string_view text, std::size_t max_chars) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Counting code points instead of UTF-16 units makes an emoji outside the basic plane count
    // once and keeps the cut from splitting it. Text that already fits is returned byte for byte,
    // without a round trip through QString.
    const auto code_points = whole.toUcs4();
    if (static_cast<std::size_t>(code_points.size()) <= max_chars) return std::string(text);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()),
                             static_cast<qsizetype>(max_chars))
        .toStdString();
}

nlohmann::ordered_json box_json(const cdp::Box& box) {
    const cdp::Box rounded = rounded_box(box);
    return {{"x", rounded.x}, {"y", rounded.y}, {"width", rounded.width}, {"height", rounded.height}};
}

std::optional<cdp::Box> box_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto number = [&](const char* key) {
        const auto found = value.find(key);
        // A key that is present but not a number also reads as 0, so get never throws on a string
        // or null.
        return found != value.end() && found->is_number() ? found->get<double>() : 0.0;
    };
    return cdp::Box{number("x"), number("y"), number("width"), number("height")};
}

nlohmann::ordered_json ImageTriggerCandidate::safe_dict() const {
    return {
        {"selector", selector},
        {"scope", scope},
        {"bbox", box_json(box)},
        {"distance", one_decimal(distance)},
        {"score", one_decimal(score)},
        {"tag", tag},
        {"role", role},
        {"aria_label", cut_text(aria_label, SAFE_TEXT_CHARS)},
        {"title", cut_text(title, SAFE_TEXT_CHARS)},
        {"text", cut_text(text, SAFE_TEXT_CHARS)},
        {"index", index},
        {"data_testid", cut_text(data_testid, SAFE_TEXT_CHARS)},
        {"identity", identity},
        {"container_identity", container_identity},
        {"sibling_index", sibling_index},
        {"excluded_reason", excluded_reason},
    };
}

// This hides the base method and does not override it, as safe_dict is not virtual: a call through
// an ImageTriggerCandidate reference gives the form without these two keys.
nlohmann::ordered_json ClassifiedImageTriggerCandidate::safe_dict() const {
    nlohmann::ordered_json safe = ImageTriggerCandidate::safe_dict();
    safe["action_type"] = action_type;
    safe["edge_region"] = edge_region;
    return safe;
}

}  // namespace morvane
