#pragma once
// Key definitions for trusted key events: DOM key, code, Windows key code, text.

#include <optional>
#include <string>

namespace cdp {

/// What the protocol needs to send one key.
struct KeyDefinition {
    std::string key;
    std::string code;
    int key_code = 0;
    std::string text;
    int location = 0;
};

/// Modifier bits of the protocol.
enum Modifier { MODIFIER_ALT = 1, MODIFIER_CONTROL = 2, MODIFIER_META = 4, MODIFIER_SHIFT = 8 };

/// The definition of `name` ("Enter", "a", "A", "F5", "Control" …), or nothing when unknown.
/// With Shift held, a letter gives its upper-case text.
std::optional<KeyDefinition> find_key(const std::string& name, bool shift);

/// The modifier bit of a modifier key name ("Control", "Shift", "Alt", "Meta"), or 0.
int modifier_bit(const std::string& name);

}  // namespace cdp
