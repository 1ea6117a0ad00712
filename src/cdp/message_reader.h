#pragma once
// Parsing of protocol messages as the socket decoded them (UTF-16).

#include <stdexcept>
#include <string>
#include <string_view>

#include "cdp/json.h"

namespace cdp {

/// A message that is not valid JSON.
class MessageSyntaxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Parses one JSON message into a `Json`, with its strings in UTF-8.
///
/// Replies run to megabytes (a page's HTML, a full-page screenshot), nearly
/// all of it one string: runs of plain characters are copied in one pass,
/// where a general parser would take them a character at a time.
///
/// Every lone UTF-16 surrogate becomes U+FFFD, escaped or raw: Chromium writes
/// half of a surrogate pair (a page script cut a text in the middle of an
/// emoji) as a bare "\uD83D" escape, which a strict parser rejects.
/// Throws `MessageSyntaxError` on anything else that is not JSON.
Json parse_message(std::u16string_view text);

}  // namespace cdp
