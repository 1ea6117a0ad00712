#pragma once
// Keyboard and mouse of a page, sent as trusted input events.

#include <memory>
#include <string>
#include <vector>

#include "cdp/call_policy.h"
#include "cdp/json.h"

namespace cdp {

class CdpSession;

/// Sends a page's input events: each call is bounded by its time-out (the
/// page's default when given `DEFAULT`) and ends early when the page's stop
/// test says so.
class InputChannel {
  public:
    InputChannel(std::shared_ptr<CdpSession> session, std::shared_ptr<const CallPolicy> policy);

    /// Sends the events in one go (the browser runs them in order) and waits for all replies.
    void send(const std::vector<Json>& events, const char* method, int timeout_ms) const;
    /// `timeout_ms`, or the page's default for `DEFAULT`.
    int timeout(int timeout_ms) const { return _policy->resolve(timeout_ms); }

  private:
    std::shared_ptr<CdpSession> _session;
    std::shared_ptr<const CallPolicy> _policy;
};

/// Mouse button of a press.
enum class MouseButton { LEFT, MIDDLE, RIGHT };

/// The page's keyboard. Keys are named as in the DOM's `KeyboardEvent.key`
/// ("Enter", "Backspace", "Escape", "ArrowDown", "a", "F5" …); combinations join
/// modifiers with "+" ("Control+A", "Shift+Tab", "Control+Shift+K"). Every
/// call takes a time-out; `DEFAULT` is the page's default.
class Keyboard {
  public:
    static constexpr int DEFAULT = CallPolicy::DEFAULT_TIMEOUT;

    explicit Keyboard(InputChannel channel);

    /// Presses and releases `keys` (a key or a combination). Throws `Error` for an unknown key.
    void press(const std::string& keys, int timeout_ms = DEFAULT);
    /// Presses `key` and holds it (modifiers stay active for later keys).
    void down(const std::string& key, int timeout_ms = DEFAULT);
    /// Releases `key`.
    void up(const std::string& key, int timeout_ms = DEFAULT);
    /// Types `text` one character at a time as key presses, all within the one time-out.
    void type(const std::string& text, int timeout_ms = DEFAULT);
    /// Inserts `text` at the caret as one input, without key events.
    void insert_text(const std::string& text, int timeout_ms = DEFAULT);

    /// The modifier bits held down (protocol encoding).
    int modifiers() const { return _modifiers; }

  private:
    InputChannel _channel;
    int _modifiers = 0;
};

/// The page's mouse; coordinates are viewport CSS pixels.
class Mouse {
  public:
    static constexpr int DEFAULT = CallPolicy::DEFAULT_TIMEOUT;

    Mouse(InputChannel channel, const Keyboard& keyboard);

    /// Moves the pointer to (x, y).
    void move(double x, double y, int timeout_ms = DEFAULT);
    /// Presses `button` at the current position.
    void down(MouseButton button = MouseButton::LEFT, int click_count = 1, int timeout_ms = DEFAULT);
    /// Releases `button` at the current position.
    void up(MouseButton button = MouseButton::LEFT, int click_count = 1, int timeout_ms = DEFAULT);
    /// Moves to (x, y), presses and releases; the three events are sent in one go.
    void click(double x, double y, MouseButton button = MouseButton::LEFT, int click_count = 1,
               int timeout_ms = DEFAULT);
    /// Scrolls by (delta_x, delta_y) at the current position.
    void wheel(double delta_x, double delta_y, int timeout_ms = DEFAULT);

  private:
    Json button_event(const char* type, MouseButton button, int click_count) const;

    InputChannel _channel;
    const Keyboard& _keyboard;
    double _x = 0;
    double _y = 0;
};

}  // namespace cdp
