#pragma once
// Reading config.json text into JSON without trusting it: a bounded size and
// nesting depth, repeated keys refused, numbers out of range reported, and
// time linear in the file's size whatever it holds.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace morvane {

/// Files above this size are refused before they are parsed; a real one is a few KB.
inline constexpr std::size_t MAX_CONFIG_FILE_BYTES = 1024 * 1024;

/// Arrays and objects nested deeper than this are refused; config.json is flat.
inline constexpr int MAX_CONFIG_NESTING_DEPTH = 64;

/// Parses `text` into JSON with the keys of every object in file order. Throws
/// ConfigError (without a path) for text that is not JSON, a number outside the
/// range of a double, nesting deeper than MAX_CONFIG_NESTING_DEPTH or a key given
/// twice in one object; the message is one line.
nlohmann::ordered_json parse_config_json(std::string_view text);

/// `text` cut to `limit` bytes at a UTF-8 boundary, with "…" when something was cut,
/// and control characters escaped, for quoting file content in a one-line message.
std::string quoted_excerpt(std::string_view text, std::size_t limit);

}  // namespace morvane
