#pragma once
// Keyboard and mouse of a page, sent as trusted input events.

#include <memory>
#include <string>

namespace cdp {

class CdpSession;

/// Mouse button of a press.
enum class MouseButton { LEFT, MIDDLE, RIGHT };

/// The page's keyboard. Keys are named as in the DOM's `KeyboardEvent.key`
/// ("Enter", "Backspace", "Escape", "ArrowDown", "a", "F5" …); combinations join
/// modifiers with "+" ("Control+A", "Shift+Tab", "Control+Shift+K").
class Keyboard {
public:
    explicit Keyboard(std::shared_ptr<CdpSession> session);

    /// Presses and releases `keys` (a key or a combination). Throws `Error` for an unknown key.
    void press(const std::string& keys);
    /// Presses `key` and holds it (modifiers stay active for later keys).
    void down(const std::string& key);
    /// Releases `key`.
    void up(const std::string& key);
    /// Types `text` one character at a time as key presses.
    void type(const std::string& text);
    /// Inserts `text` at the caret as one input, without key events.
    void insert_text(const std::string& text);

    /// The modifier bits held down (protocol encoding).
    int modifiers() const { return _modifiers; }

private:
    std::shared_ptr<CdpSession> _session;
    int _modifiers = 0;
};

/// The page's mouse; coordinates are viewport CSS pixels.
class Mouse {
public:
    Mouse(std::shared_ptr<CdpSession> session, const Keyboard& keyboard);

    /// Moves the pointer to (x, y).
    void move(double x, double y);
    /// Presses `button` at the current position.
    void down(MouseButton button = MouseButton::LEFT, int click_count = 1);
    /// Releases `button` at the current position.
    void up(MouseButton button = MouseButton::LEFT, int click_count = 1);
    /// Moves to (x, y), presses and releases; the three events are sent in one go.
    void click(double x, double y, MouseButton button = MouseButton::LEFT, int click_count = 1);
    /// Scrolls by (delta_x, delta_y) at the current position.
    void wheel(double delta_x, double delta_y);

private:
    std::shared_ptr<CdpSession> _session;
    const Keyboard& _keyboard;
    double _x = 0;
    double _y = 0;
};

}  // namespace cdp
