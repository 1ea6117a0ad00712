#pragma once
// The JSON type of the driver's interface: script arguments and results,
// protocol parameters and replies.

#include <nlohmann/json.hpp>

namespace cdp {

/// JSON value used for every script argument, script result and protocol message.
using Json = nlohmann::json;

}  // namespace cdp
