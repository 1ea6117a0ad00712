/*
 * Turns key names, text and pointer actions into protocol input events for one page. Keyboard and
 * Mouse build the JSON and hand it to an InputChannel, which sends a batch and waits for the
 * replies under the page's time-out and stop test. Keyboard keeps the modifiers held by down and
 * up, and Mouse reads them for its own events, so a click made while Control is down carries
 * Control. Mouse also remembers the last position, which its button and wheel events reuse.
 */
#include "cdp/input.h"

#include <QString>
#include <vector>

#include "cdp/connection.h"
#include "cdp/errors.h"
#include "cdp/internal.h"
#include "cdp/keys.h"
#include "cdp/session.h"

namespace cdp {

namespace {

constexpr const char* KEY_EVENT = "Input.dispatchKeyEvent";
constexpr const char* MOUSE_EVENT = "Input.dispatchMouseEvent";

// Cuts a combination into key names in the order written; an empty string gives an empty list,
// which press rejects.
std::vector<std::string> split_combination(const std::string& keys) {
    // "Control++" presses "+" with Control: a trailing "+" is a key of its own.
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A "+" separates only when a name has been collected before it. "Control++" stores
        // "Control" at the first "+" and keeps the second as a name, while "Control+" gives just
        // "Control".
        if (keys[i] == '+' && !current.empty()) {
            parts.push_back(current);
            current.clear();
        } else {
            current += keys[i];
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

// Shift is passed to the lookup because it can select a different definition for the same name.
KeyDefinition require_key(const std::string& name, int modifiers) {
    const auto key = find_key(name, (modifiers & MODIFIER_SHIFT) != 0);
    if (!key) throw Error("keyboard: Unknown key: \"" + name + "\"");
    return *key;
}

Json key_event(const char* type, const KeyDefinition& key, int modifiers) {
    Json params = {{"type", type},
                   {"modifiers", modifiers},
                   {"key", key.key},
                   {"code", key.code},
                   {"windowsVirtualKeyCode", key.key_code},
                   {"location", key.location}};
    // With Control, Alt or Meta held the key is a shortcut, not text.
    const bool shortcut = (modifiers & (MODIFIER_CONTROL | MODIFIER_ALT | MODIFIER_META)) != 0;
    if (std::string(type) == "keyDown" && !key.text.empty() && !shortcut) {
        params["text"] = key.text;
        params["unmodifiedText"] = key.text;
    } else if (std::string(type) == "keyDown") {
        // A press that types nothing goes out as rawKeyDown: Control+A carries no text, while
        // Shift+A still does because Shift is not counted as a shortcut.
        params["type"] = "rawKeyDown";
    }
    return params;
}

const char* button_name(MouseButton button) {
    switch (button) {
        case MouseButton::LEFT:
            return "left";
        case MouseButton::MIDDLE:
            return "middle";
        case MouseButton::RIGHT:
            return "right";
    }
    // Reached only by a value outside the enum.
    return "left";
}

}  // namespace

InputChannel::InputChannel(std::shared_ptr<CdpSession> session, std::shared_ptr<const CallPolicy> policy)
    : _session(std::move(session)), _policy(std::move(policy)) {}

void InputChannel::send(const std::vector<Json>& events, const char* method, int timeout_ms) const {
    // One deadline for the whole batch: a page busy in a handler cannot hold
    // the caller past the time-out it gave.
    const int timeout = _policy->resolve(timeout_ms);
    Connection& connection = *_session->connection();
    std::vector<int> sent;
    sent.reserve(events.size());
    // Every command is sent before any reply is awaited, so the batch does not pay a round trip
    // for each event.
    for (const Json& params : events)
        sent.push_back(connection.send(_session->id(), method, params, timeout));
    connection.wait_replies(sent, _policy->stop_test);
}

Keyboard::Keyboard(InputChannel channel) : _channel(std::move(channel)) {}

void Keyboard::down(const std::string& name, int timeout_ms) {
    const KeyDefinition key = require_key(name, _modifiers);
    // Updated after the lookup but before the event is built, so pressing Control already reports
    // Control as held.
    _modifiers |= modifier_bit(name);
    _channel.send({key_event("keyDown", key, _modifiers)}, KEY_EVENT, timeout_ms);
}

void Keyboard::up(const std::string& name, int timeout_ms) {
    const KeyDefinition key = require_key(name, _modifiers);
    // Cleared before the event is built, so the release of Control no longer reports it.
    _modifiers &= ~modifier_bit(name);
    _channel.send({key_event("keyUp", key, _modifiers)}, KEY_EVENT, timeout_ms);
}

void Keyboard::press(const std::string& keys, int timeout_ms) {
    const std::vector<std::string> parts = split_combination(keys);
    if (parts.empty()) throw Error("keyboard.press: no key given");
    // Check every key first so that a typo presses nothing.
    for (const std::string& part : parts) require_key(part, MODIFIER_SHIFT);

    std::vector<Json> events;
    // Works on a copy: modifiers named in the combination last only for this batch, and a failed
    // send leaves the held ones as they were.
    int modifiers = _modifiers;
    const auto add = [&](const char* type, const std::string& name) {
        const KeyDefinition key = require_key(name, modifiers);
        if (std::string(type) == "keyDown")
            modifiers |= modifier_bit(name);
        else
            modifiers &= ~modifier_bit(name);
        events.push_back(key_event(type, key, modifiers));
    };
    for (const std::string& part : parts) add("keyDown", part);
    // Released in reverse, so modifiers outlast the key they apply to: "Shift+Tab" gives Shift
    // down, Tab down, Tab up, Shift up, and both Tab events report Shift.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) add("keyUp", *it);
    _channel.send(events, KEY_EVENT, timeout_ms);
}

void Keyboard::type(const std::string& text, int timeout_ms) {
    // The time-out is fixed as one deadline and each character gets what is left: with 1000 ms
    // given and 300 used, the next one has about 700.
    const Clock::time_point deadline = deadline_after(_channel.timeout(timeout_ms));
    const QString characters = QString::fromStdString(text);
    for (const QChar character : characters) {
        const std::string one = QString(character).toStdString();
        // Characters without a key definition are inserted as text, so they reach the page without
        // key events instead of raising the unknown key error.
        if (find_key(one, false))
            press(one, ms_until(deadline));
        else
            insert_text(one, ms_until(deadline));
    }
}

void Keyboard::insert_text(const std::string& text, int timeout_ms) {
    _channel.send({Json{{"text", text}}}, "Input.insertText", timeout_ms);
}

// The keyboard is held by reference and must outlive the mouse.
Mouse::Mouse(InputChannel channel, const Keyboard& keyboard)
    : _channel(std::move(channel)), _keyboard(keyboard) {}

// Reads the position and the modifiers at the time of the call, so both must be up to date before
// it is used.
Json Mouse::button_event(const char* type, MouseButton button, int click_count) const {
    return {{"type", type},
            {"x", _x},
            {"y", _y},
            {"button", button_name(button)},
            {"clickCount", click_count},
            {"modifiers", _keyboard.modifiers()}};
}

void Mouse::move(double x, double y, int timeout_ms) {
    // Stored before the send, so later button and wheel events use this point even when the send
    // throws.
    _x = x;
    _y = y;
    _channel.send({Json{{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"modifiers", _keyboard.modifiers()}}},
                  MOUSE_EVENT, timeout_ms);
}

void Mouse::down(MouseButton button, int click_count, int timeout_ms) {
    _channel.send({button_event("mousePressed", button, click_count)}, MOUSE_EVENT, timeout_ms);
}

void Mouse::up(MouseButton button, int click_count, int timeout_ms) {
    _channel.send({button_event("mouseReleased", button, click_count)}, MOUSE_EVENT, timeout_ms);
}

void Mouse::click(double x, double y, MouseButton button, int click_count, int timeout_ms) {
    // Must come before the batch is built, since button_event takes its coordinates from these
    // fields.
    _x = x;
    _y = y;
    const Json moved = {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"modifiers", _keyboard.modifiers()}};
    // A click_count of 2 still sends one press and one release, both marked 2, not two pairs.
    _channel.send({moved, button_event("mousePressed", button, click_count),
                   button_event("mouseReleased", button, click_count)},
                  MOUSE_EVENT, timeout_ms);
}

// Scrolls at the last stored position, which is (0, 0) until a move or click sets it.
void Mouse::wheel(double delta_x, double delta_y, int timeout_ms) {
    _channel.send({Json{{"type", "mouseWheel"},
                        {"x", _x},
                        {"y", _y},
                        {"deltaX", delta_x},
                        {"deltaY", delta_y},
                        {"modifiers", _keyboard.modifiers()}}},
                  MOUSE_EVENT, timeout_ms);
}

}  // namespace cdp
