/*
 * Turns control labels into a form fit for substring matching and does the box arithmetic that
 * relates a control to an image. The word searches in the header pass each word through
 * normalize_image_action_text and expect a haystack prepared the same way, so changing a step
 * there alters both sides of a match. The functions keep no state between calls.
 */
#include "generated_image_download/image_action_words.h"

#include <QChar>
#include <QList>
#include <QString>
#include <cmath>

#include "generated_image_download/full_case_folding.h"

namespace morvane {

namespace {

bool is_other_category(char32_t code_point) {
    switch (QChar::category(code_point)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
            return true;
        default:
            return false;
    }
}

double round_to_tenth(double value) {
    return std::round(value * 10.0) / 10.0;
}

}  // namespace

std::string normalize_image_action_text(std::string_view text) {
    const QString composed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                 .normalized(QString::NormalizationForm_C);
    QString kept;
    kept.reserve(composed.size());
    bool pending_space = false;
    // Iterating over UCS-4 keeps characters beyond the 16-bit range whole; as UTF-16 halves they
    // would count as surrogates and be dropped.
    for (const char32_t code_point : composed.toUcs4()) {
        // Must run before the category test: tab and newline are control characters too, and would
        // vanish without separating words.
        if (QChar::isSpace(code_point)) {
            // The space is only remembered here and written before the next kept character, which
            // trims both ends: " Share \n Image " gives "share image".
            pending_space = !kept.isEmpty();
            continue;
        }
        if (is_other_category(code_point)) continue;
        if (pending_space) kept.append(u' ');
        pending_space = false;
        if (const char* folded = full_case_folding(code_point))
            kept.append(QString::fromUtf8(folded));
        else
            kept.append(QString::fromUcs4(&code_point, 1).toCaseFolded());
    }
    return kept.toStdString();
}

std::string normalized_join(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (const std::string_view part : parts) {
        if (!joined.empty()) joined += ' ';
        joined += normalize_image_action_text(part);
    }
    return joined;
}

cdp::Box rounded_box(const cdp::Box& box) {
    return {round_to_tenth(box.x), round_to_tenth(box.y), round_to_tenth(box.width),
            round_to_tenth(box.height)};
}

double _image_bottom_right_distance(const cdp::Box& image_box, const cdp::Box& control_box) {
    const double dx = control_box.x + control_box.width / 2.0 - (image_box.x + image_box.width);
    const double dy = control_box.y + control_box.height / 2.0 - (image_box.y + image_box.height);
    return std::hypot(dx, dy);
}

bool boxes_overlap(const cdp::Box& first, const cdp::Box& second) {
    const double width =
        std::min(first.x + first.width, second.x + second.width) - std::max(first.x, second.x);
    // Boxes that merely touch give 0 here and do not overlap.
    const double height =
        std::min(first.y + first.height, second.y + second.height) - std::max(first.y, second.y);
    return width > 0 && height > 0;
}

bool is_compact_control(const cdp::Box& box) {
    if (box.width < 20 || box.width > 80 || box.height < 20 || box.height > 80) return false;
    // The range check above keeps the height at 20 or more, so the division is defined; 80x50
    // passes at 1.6, 80x40 fails at 2.0.
    const double ratio = box.width / box.height;
    return ratio >= 0.6 && ratio <= 1.6;
}

}  // namespace morvane
