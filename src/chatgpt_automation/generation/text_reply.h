#pragma once
// A reply that ends as text without an image (the service asking a question back):
// one page-side read of the latest reply, and the settle rule that ends the wait.

#include <chrono>
#include <optional>
#include <string>

namespace cdp {
class Locator;
}

namespace morvane {

/// What the latest reply shows when the page scan found no image in it.
struct TextReplyRead {
    /// An image element, a busy or loading signal in the reply, or a stop control on the page.
    bool underway = true;
    std::string text;  ///< the reply's rendered text
};

/// One read of `reply`; underway when it cannot be read.
TextReplyRead read_text_reply(const cdp::Locator& reply);

/// Follows a finished text reply until its text has stayed the same for the settle time.
class TextReplySettle {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TextReplySettle(Clock::duration settle) : _settle(settle) {}

    /// Takes one look: true once the same finished, non-empty text has been seen for
    /// the settle time. A reply underway, or another text, starts over.
    bool observe(const TextReplyRead& read, Clock::time_point now);
    /// Forgets the held text (a cycle that saw an image, a candidate or a busy page).
    void reset() { _since.reset(); }
    /// When the held text will have settled, if one is held.
    std::optional<Clock::time_point> due() const;
    /// The held text.
    const std::string& text() const { return _text; }
    Clock::duration settle() const { return _settle; }

  private:
    Clock::duration _settle;
    std::string _text;
    std::optional<Clock::time_point> _since;
};

}  // namespace morvane
