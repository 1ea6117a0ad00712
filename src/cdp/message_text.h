#pragma once
// Repairs and salvage for protocol messages as the socket decoded them.

#include <optional>
#include <string>
#include <string_view>

namespace cdp {

/// The message with every lone UTF-16 surrogate replaced by U+FFFD, or nothing
/// when it has none. Chromium writes half of a surrogate pair (a page script cut
/// a text in the middle of an emoji) as a bare "\uD83D" escape, which a strict
/// JSON parser rejects; raw halves are replaced as well.
std::optional<std::u16string> repair_lone_surrogates(std::u16string_view message);

/// The top-level "id" of a message that could not be parsed, when it can be read.
std::optional<int> recover_message_id(std::u16string_view message);

}  // namespace cdp
