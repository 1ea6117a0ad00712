#pragma once
// The one failure type of browser control: an upper-case code plus a message.

#include <stdexcept>
#include <string>

namespace morvane {

/// Failure of browser discovery, launch, attach or shutdown. Callers decide by `code()`;
/// `what()` is the message.
class BrowserManagerError : public std::runtime_error {
public:
    BrowserManagerError(std::string code, const std::string& message)
        : std::runtime_error(message), _code(std::move(code)) {}

    const std::string& code() const noexcept { return _code; }

private:
    std::string _code;
};

}  // namespace morvane
