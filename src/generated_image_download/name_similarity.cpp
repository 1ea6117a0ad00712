/*
 * Measures how alike two texts are and prepares file names for that comparison. similarity_ratio
 * counts the characters in common blocks: matching_characters takes the block found by
 * longest_match, then repeats the search on the left and right remainders. It compares code points
 * exactly, so callers that want case ignored pass both texts through case_folded first.
 */
#include "generated_image_download/name_similarity.h"

#include <QList>
#include <QString>
#include <filesystem>
#include <vector>

namespace morvane::collector {
namespace {

struct Block {
    std::size_t a = 0;
    std::size_t b = 0;
    std::size_t size = 0;
};

// Longest common block of a[a_lo, a_hi) and b[b_lo, b_hi); the earliest in a,
// then in b, among equally long ones.
Block longest_match(std::u32string_view a, std::size_t a_lo, std::size_t a_hi, std::u32string_view b,
                    std::size_t b_lo, std::size_t b_hi) {
    Block best{a_lo, b_lo, 0};
    // lengths[j + 1]: length of the common run ending at a[i], b[j].
    std::vector<std::size_t> previous(b_hi - b_lo + 1, 0);
    std::vector<std::size_t> current(b_hi - b_lo + 1, 0);
    for (std::size_t i = a_lo; i < a_hi; ++i) {
        for (std::size_t j = b_lo; j < b_hi; ++j) {
            const std::size_t k = j - b_lo;
            // Each cell extends the run that ended one character earlier in both texts. Every cell
            // but the constant zero at index 0 is rewritten per row, so old values left by the
            // swap do no harm.
            current[k + 1] = a[i] == b[j] ? previous[k] + 1 : 0;
            // The strict comparison keeps the earliest block. For "abcd" and "bcd" the run of 3
            // ends at i = 3, j = 2, which gives the starts 1 and 0.
            if (current[k + 1] > best.size)
                best = {i + 1 - current[k + 1], j + 1 - current[k + 1], current[k + 1]};
        }
        std::swap(previous, current);
    }
    return best;
}

std::size_t matching_characters(std::u32string_view a, std::size_t a_lo, std::size_t a_hi,
                                std::u32string_view b, std::size_t b_lo, std::size_t b_hi) {
    if (a_lo >= a_hi || b_lo >= b_hi) return 0;
    const Block block = longest_match(a, a_lo, a_hi, b, b_lo, b_hi);
    // Stopping here also bounds the recursion, since a non-empty block makes both remainders
    // shorter. "abxcd" and "abcd" give "ab", then "cd" on the right: 4 characters, and a ratio of
    // 8 / 9.
    if (block.size == 0) return 0;
    return block.size + matching_characters(a, a_lo, block.a, b, b_lo, block.b) +
           matching_characters(a, block.a + block.size, a_hi, b, block.b + block.size, b_hi);
}

}  // namespace

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
    const std::size_t total = a.size() + b.size();
    if (total == 0) return 1.0;
    return 2.0 * static_cast<double>(matching_characters(a, 0, a.size(), b, 0, b.size())) /
           static_cast<double>(total);
}

std::u32string case_folded(std::string_view utf8) {
    const QList<uint> code_points =
        QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toCaseFolded().toUcs4();
    return {code_points.begin(), code_points.end()};
}

std::string file_stem(std::string_view file_name) {
    // Going through char8_t makes the path read the bytes as UTF-8 whatever the system's narrow
    // encoding. "a.tar.gz" gives "a.tar", and ".png" stays whole.
    const auto stem =
        std::filesystem::path(std::u8string(file_name.begin(), file_name.end())).stem().u8string();
    return {stem.begin(), stem.end()};
}

}  // namespace morvane::collector
