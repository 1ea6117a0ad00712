#pragma once
// Full case folding of the characters that fold to more than one character.

namespace morvane {

/// The UTF-8 full case folding of `code_point` when it folds to several characters
/// ("ß" -> "ss"); nullptr for every other character (simple folding covers those).
const char* full_case_folding(char32_t code_point);

}  // namespace morvane
