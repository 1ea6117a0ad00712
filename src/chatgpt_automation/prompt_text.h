#pragma once
// The text rules of prompt entry: how a prompt and a composer's read-back are
// normalised, and when a read-back counts as the prompt having arrived.

#include <string>
#include <string_view>

namespace morvane {

/// NFC; CR LF and CR become LF; zero-width characters (ZERO_WIDTH_RE) removed and no-break
/// spaces made plain; in each line runs of spaces and tabs become one space and the line is
/// trimmed; empty lines dropped; the lines joined with LF.
std::string normalize_prompt_text(std::string_view text);

/// Number of Unicode code points of UTF-8 text.
int code_point_count(std::string_view utf8);

/// Gestalt pattern-matching ratio (Ratcliff and Obershelp) of two texts: 2 M / T over code
/// points. For a second text of 200 characters or more, characters occurring in it more than
/// length / 100 + 1 times do not seed a matching block but may extend one at either end.
double similarity_ratio(std::string_view first, std::string_view second);

/// How a normalised read-back compares to the normalised prompt.
struct PromptReadBack {
    bool first_key_phrase_found = false;
    bool last_key_phrase_found = false;
    /// It is the prompt itself, or, without holding the whole prompt, it has between 80 % and
    /// 120 % of the prompt's length at a similarity of 0.85 or more. A text that holds the
    /// whole prompt and more is never substantial.
    bool substantial = false;
    /// Not empty, both key phrases found, substantial.
    bool confirmed = false;
};

/// Compares `actual` with `expected`, both already normalised. The key phrases are the
/// prompt's first and last lines without their trailing ".", "!", "?" and "。".
PromptReadBack compare_prompt_read_back(std::string_view expected, std::string_view actual);

}  // namespace morvane
