#pragma once
// Salvage for protocol messages that could not be parsed.

#include <optional>
#include <string>
#include <string_view>

namespace cdp {

/// The top-level "id" of a message that could not be parsed, when it can be read.
std::optional<int> recover_message_id(std::u16string_view message);

}  // namespace cdp
