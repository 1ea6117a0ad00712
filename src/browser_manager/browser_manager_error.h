#pragma once
// The one failure type of browser control: an upper-case code plus a message.

#include <stdexcept>
#include <string>

#include "error_detector/error_codes.h"

namespace morvane {

/// Failure of browser discovery, launch, attach or shutdown. Callers decide by `code()`;
/// `what()` is the message.
class BrowserManagerError : public std::runtime_error {
public:
  /// A page address in `message` (a driver's failure text may quote one) keeps no query.
  BrowserManagerError(std::string code, const std::string& message)
      : std::runtime_error(sanitize_urls_in_text(message)), _code(std::move(code)) {}

  const std::string& code() const noexcept { return _code; }

private:
    std::string _code;
};

}  // namespace morvane
