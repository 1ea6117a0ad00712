#pragma once
// How alike two file names are, to prefer the file whose name matches the
// name a download suggested.

#include <string>
#include <string_view>

namespace morvane::collector {

/// The Ratcliff/Obershelp ratio in [0, 1]: twice the number of characters in
/// matching blocks (the longest common block, then recursively on both sides
/// of it; ties go to the earliest block) divided by the total length. Two
/// empty strings give 1.
double similarity_ratio(std::u32string_view a, std::u32string_view b);

/// Unicode case folding of UTF-8 text, by code point.
std::u32string case_folded(std::string_view utf8);

/// The file name without its last extension, as `std::filesystem::path::stem` reads it.
std::string file_stem(std::string_view file_name);

}  // namespace morvane::collector
