/*
 * Looks up what a key event has to carry for a key name, and the protocol bit for a modifier name.
 * A lookup tries the table of named keys first, then a single letter, digit or punctuation
 * character, and the first match decides. Nothing is remembered between calls, so a held Shift has
 * to be passed in each time.
 */
#include "cdp/keys.h"

#include <array>

namespace cdp {

namespace {

struct NamedKey {
    const char* key;
    const char* code;
    int key_code;
    const char* text;
    // 1 for the modifier keys, which are entered as their left-hand variants, and 0 for the rest.
    int location;
};

constexpr std::array<NamedKey, 33> NAMED_KEYS{{
    {"Enter", "Enter", 13, "\r", 0},
    {"Tab", "Tab", 9, "", 0},
    {"Backspace", "Backspace", 8, "", 0},
    {"Delete", "Delete", 46, "", 0},
    {"Escape", "Escape", 27, "", 0},
    {"Space", "Space", 32, " ", 0},
    {" ", "Space", 32, " ", 0},
    {"ArrowUp", "ArrowUp", 38, "", 0},
    {"ArrowDown", "ArrowDown", 40, "", 0},
    {"ArrowLeft", "ArrowLeft", 37, "", 0},
    {"ArrowRight", "ArrowRight", 39, "", 0},
    {"Home", "Home", 36, "", 0},
    {"End", "End", 35, "", 0},
    {"PageUp", "PageUp", 33, "", 0},
    {"PageDown", "PageDown", 34, "", 0},
    {"Insert", "Insert", 45, "", 0},
    {"Shift", "ShiftLeft", 16, "", 1},
    {"Control", "ControlLeft", 17, "", 1},
    {"Alt", "AltLeft", 18, "", 1},
    {"Meta", "MetaLeft", 91, "", 1},
    {"F1", "F1", 112, "", 0},
    {"F2", "F2", 113, "", 0},
    {"F3", "F3", 114, "", 0},
    {"F4", "F4", 115, "", 0},
    {"F5", "F5", 116, "", 0},
    {"F6", "F6", 117, "", 0},
    {"F7", "F7", 118, "", 0},
    {"F8", "F8", 119, "", 0},
    {"F9", "F9", 120, "", 0},
    {"F10", "F10", 121, "", 0},
    {"F11", "F11", 122, "", 0},
    {"F12", "F12", 123, "", 0},
    {"ContextMenu", "ContextMenu", 93, "", 0},
}};

// Two characters of one physical key, sharing code and key code: '-' and '_' both give "Minus" and
// 189.
struct Punctuation {
    char plain;
    char shifted;
    const char* code;
    int key_code;
};

constexpr std::array<Punctuation, 11> PUNCTUATION{{
    {'-', '_', "Minus", 189},
    {'=', '+', "Equal", 187},
    {'[', '{', "BracketLeft", 219},
    {']', '}', "BracketRight", 221},
    {'\\', '|', "Backslash", 220},
    {';', ':', "Semicolon", 186},
    {'\'', '"', "Quote", 222},
    {',', '<', "Comma", 188},
    {'.', '>', "Period", 190},
    {'/', '?', "Slash", 191},
    {'`', '~', "Backquote", 192},
}};

}  // namespace

std::optional<KeyDefinition> find_key(const std::string& name, bool shift)
{
    for (const NamedKey& named : NAMED_KEYS) {
        if (name == named.key)
            return KeyDefinition{named.key, named.code, named.key_code, named.text, named.location};
    }
    // The size is in bytes, so a non-ASCII character in UTF-8 is unknown here.
    if (name.size() != 1)
        return std::nullopt;
    const char c = name[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        // ASCII cases differ in bit 0x20. "a" with Shift gives text "A", code "KeyA" and key code
        // 65; without Shift only the text changes, to "a".
        const char lower = static_cast<char>(c | 0x20);
        const char upper = static_cast<char>(lower & ~0x20);
        const bool capital = (c == upper) || shift;
        const std::string text(1, capital ? upper : lower);
        return KeyDefinition{text, std::string("Key") + upper, upper, text, 0};
    }
    if (c >= '0' && c <= '9')
        return KeyDefinition{name, std::string("Digit") + c, c, name, 0};
    // Shift is not consulted here: the character itself tells which of the two is typed.
    for (const Punctuation& p : PUNCTUATION) {
        if (c == p.plain || c == p.shifted) {
            const std::string text(1, c);
            return KeyDefinition{text, p.code, p.key_code, text, 0};
        }
    }
    return std::nullopt;
}

int modifier_bit(const std::string& name)
{
    if (name == "Alt")
        return MODIFIER_ALT;
    // "ControlOrMeta" counts as Control on every platform.
    if (name == "Control" || name == "ControlOrMeta")
        return MODIFIER_CONTROL;
    if (name == "Meta")
        return MODIFIER_META;
    if (name == "Shift")
        return MODIFIER_SHIFT;
    return 0;
}

}  // namespace cdp
