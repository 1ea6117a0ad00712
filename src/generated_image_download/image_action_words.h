#pragma once
// The words that tell an image's own share/export control apart from the reply's other
// buttons, the normalisation they are matched with, and the box helpers of the finders.

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "cdp/locator.h"

namespace morvane {

/// Largest distance (CSS px) between a control's centre and the image's lower-right
/// corner; also the padding of the region scan around the image.
inline constexpr double IMAGE_TRIGGER_RADIUS = 120.0;

/// Words of an image share/export/download action, most specific first.
inline constexpr std::array<std::string_view, 14> IMAGE_ACTION_WORDS = {
    "share this image", "share image", "share", "export image",    "export",   "download image",  "download",
    "이 이미지 공유",   "이미지 공유", "공유",  "이미지 내보내기", "내보내기", "이미지 다운로드", "다운로드",
};

/// Words of the reply's other controls (edit, copy, rating, more, voice).
inline constexpr std::array<std::string_view, 23> IMAGE_ACTION_EXCLUDED_WORDS = {
    "image edit",  "edit image", "edit",    "이미지 편집", "편집",   "response copy", "copy", "응답 복사",
    "메시지 복사", "like",       "dislike", "좋아요",      "싫어요", "more actions",  "more", "더 많은 액션",
    "더보기",      "rate",       "평가",    "microphone",  "voice",  "마이크",        "음성",
};

/// Labels that name this image (not the conversation) as what is shared.
inline constexpr std::array<std::string_view, 4> STRONG_IMAGE_SHARE_WORDS = {
    "이 이미지 공유", "이미지 공유", "share this image", "share image"};

/// NFC; control, format, surrogate, private-use and unassigned characters removed;
/// white-space runs to one space; trimmed; full case folding. Word tests on the result
/// are substring tests.
std::string normalize_image_action_text(std::string_view text);

/// The normalised forms of `parts`, joined by single spaces.
std::string normalized_join(std::initializer_list<std::string_view> parts);

/// Whether the normalised `haystack` contains the normalised form of any of `words`.
template <std::size_t N>
bool contains_any_word(std::string_view haystack, const std::array<std::string_view, N>& words);

/// The first of `words` whose normalised form occurs in the normalised `haystack`; "" when none.
template <std::size_t N>
std::string first_word_in(std::string_view haystack, const std::array<std::string_view, N>& words);

/// The four values rounded to one decimal place.
cdp::Box rounded_box(const cdp::Box& box);

/// Euclidean distance from the control's centre to the image's lower-right corner.
double _image_bottom_right_distance(const cdp::Box& image_box, const cdp::Box& control_box);

/// Whether the two boxes intersect with a positive area.
bool boxes_overlap(const cdp::Box& first, const cdp::Box& second);

/// Width and height within 20..80 px and width/height within 0.6..1.6.
bool is_compact_control(const cdp::Box& box);

// ---- implementation of the templates --------------------------------------------------

template <std::size_t N>
std::string first_word_in(std::string_view haystack, const std::array<std::string_view, N>& words) {
    for (const std::string_view word : words) {
        const std::string normalized = normalize_image_action_text(word);
        if (!normalized.empty() && haystack.find(normalized) != std::string_view::npos)
            return std::string(word);
    }
    return {};
}

template <std::size_t N>
bool contains_any_word(std::string_view haystack, const std::array<std::string_view, N>& words) {
    return !first_word_in(haystack, words).empty();
}

}  // namespace morvane
