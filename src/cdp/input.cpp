#include "cdp/input.h"

#include "cdp/connection.h"
#include "cdp/errors.h"
#include "cdp/keys.h"
#include "cdp/session.h"

#include <QString>

#include <vector>

namespace cdp {

namespace {

constexpr int INPUT_TIMEOUT_MS = 30000;

std::vector<std::string> split_combination(const std::string& keys)
{
    // "Control++" presses "+" with Control: a trailing "+" is a key of its own.
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == '+' && !current.empty()) {
            parts.push_back(current);
            current.clear();
        } else {
            current += keys[i];
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

KeyDefinition require_key(const std::string& name, int modifiers)
{
    const auto key = find_key(name, (modifiers & MODIFIER_SHIFT) != 0);
    if (!key)
        throw Error("keyboard: Unknown key: \"" + name + "\"");
    return *key;
}

Json key_event(const char* type, const KeyDefinition& key, int modifiers)
{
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
        params["type"] = "rawKeyDown";
    }
    return params;
}

const char* button_name(MouseButton button)
{
    switch (button) {
    case MouseButton::LEFT:
        return "left";
    case MouseButton::MIDDLE:
        return "middle";
    case MouseButton::RIGHT:
        return "right";
    }
    return "left";
}

}  // namespace

Keyboard::Keyboard(std::shared_ptr<CdpSession> session) : _session(std::move(session)) {}

void Keyboard::down(const std::string& name)
{
    const KeyDefinition key = require_key(name, _modifiers);
    _modifiers |= modifier_bit(name);
    _session->send("Input.dispatchKeyEvent", key_event("keyDown", key, _modifiers), INPUT_TIMEOUT_MS);
}

void Keyboard::up(const std::string& name)
{
    const KeyDefinition key = require_key(name, _modifiers);
    _modifiers &= ~modifier_bit(name);
    _session->send("Input.dispatchKeyEvent", key_event("keyUp", key, _modifiers), INPUT_TIMEOUT_MS);
}

void Keyboard::press(const std::string& keys)
{
    const std::vector<std::string> parts = split_combination(keys);
    if (parts.empty())
        throw Error("keyboard.press: no key given");
    // Check every key first so that a typo presses nothing.
    for (const std::string& part : parts)
        require_key(part, MODIFIER_SHIFT);

    // All events go out at once; the browser runs them in order.
    Connection& connection = *_session->connection();
    std::vector<int> sent;
    const int initial = _modifiers;
    auto send = [&](const char* type, const std::string& name) {
        const KeyDefinition key = require_key(name, _modifiers);
        if (std::string(type) == "keyDown")
            _modifiers |= modifier_bit(name);
        else
            _modifiers &= ~modifier_bit(name);
        sent.push_back(connection.send(_session->id(), "Input.dispatchKeyEvent", key_event(type, key, _modifiers),
                                       INPUT_TIMEOUT_MS));
    };
    for (const std::string& part : parts)
        send("keyDown", part);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        send("keyUp", *it);
    _modifiers = initial;
    connection.wait_replies(sent);
}

void Keyboard::type(const std::string& text)
{
    const QString characters = QString::fromStdString(text);
    for (const QChar character : characters) {
        const std::string one = QString(character).toStdString();
        if (find_key(one, false))
            press(one);
        else
            insert_text(one);
    }
}

void Keyboard::insert_text(const std::string& text)
{
    _session->send("Input.insertText", {{"text", text}}, INPUT_TIMEOUT_MS);
}

Mouse::Mouse(std::shared_ptr<CdpSession> session, const Keyboard& keyboard)
    : _session(std::move(session)), _keyboard(keyboard)
{
}

void Mouse::move(double x, double y)
{
    _x = x;
    _y = y;
    _session->send("Input.dispatchMouseEvent",
                   {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"modifiers", _keyboard.modifiers()}},
                   INPUT_TIMEOUT_MS);
}

void Mouse::down(MouseButton button, int click_count)
{
    _session->send("Input.dispatchMouseEvent",
                   {{"type", "mousePressed"}, {"x", _x}, {"y", _y}, {"button", button_name(button)},
                    {"clickCount", click_count}, {"modifiers", _keyboard.modifiers()}},
                   INPUT_TIMEOUT_MS);
}

void Mouse::up(MouseButton button, int click_count)
{
    _session->send("Input.dispatchMouseEvent",
                   {{"type", "mouseReleased"}, {"x", _x}, {"y", _y}, {"button", button_name(button)},
                    {"clickCount", click_count}, {"modifiers", _keyboard.modifiers()}},
                   INPUT_TIMEOUT_MS);
}

void Mouse::click(double x, double y, MouseButton button, int click_count)
{
    _x = x;
    _y = y;
    Connection& connection = *_session->connection();
    const int modifiers = _keyboard.modifiers();
    const Json moved = {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"modifiers", modifiers}};
    Json pressed = {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", button_name(button)},
                    {"clickCount", click_count}, {"modifiers", modifiers}};
    Json released = pressed;
    released["type"] = "mouseReleased";
    connection.wait_replies({
        connection.send(_session->id(), "Input.dispatchMouseEvent", moved, INPUT_TIMEOUT_MS),
        connection.send(_session->id(), "Input.dispatchMouseEvent", pressed, INPUT_TIMEOUT_MS),
        connection.send(_session->id(), "Input.dispatchMouseEvent", released, INPUT_TIMEOUT_MS),
    });
}

void Mouse::wheel(double delta_x, double delta_y)
{
    _session->send("Input.dispatchMouseEvent",
                   {{"type", "mouseWheel"}, {"x", _x}, {"y", _y}, {"deltaX", delta_x}, {"deltaY", delta_y},
                    {"modifiers", _keyboard.modifiers()}},
                   INPUT_TIMEOUT_MS);
}

}  // namespace cdp
