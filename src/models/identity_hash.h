#pragma once
// The short identities the automation gives replies, images and controls.

#include <string>
#include <string_view>

namespace morvane {

/// The first 16 lowercase hexadecimal digits of SHA-256 over the UTF-8 text.
std::string short_sha256(std::string_view text);

/// To the nearest integer, halves to even (2.5 → 2, 3.5 → 4), as identities round.
long long round_half_even(double value);

}  // namespace morvane
