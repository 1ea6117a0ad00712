#pragma once
// Lazy element queries: a locator keeps only its selector chain and resolves
// it again in the page on every call.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdp/json.h"

namespace cdp {

class Page;

namespace detail {
struct LocatorCall;
}

/// A rectangle in viewport CSS pixels.
struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

/// A query for elements of a page's main frame: locators never enter iframes,
/// while CSS and text selectors do look inside open shadow roots. Selector
/// forms, chainable with `locator()` or " >> ":
/// - CSS, including `:has()`: "button:has(svg)", "[aria-label*='x']";
/// - "text=phrase": the innermost elements whose rendered text contains the
///   phrase, ignoring letter case, runs of white space and zero-width characters
///   (U+200B to U+200D, U+2060, U+FEFF); "text=\"Exact\"" for a case-sensitive
///   whole-text match;
/// - "css:has-text('phrase')": the CSS matches whose text, descendants
///   included, contains the phrase, ignoring letter case;
/// - "xpath=expression" (also a selector starting with "//" or ".."), e.g. "xpath=.." for the parent.
///
/// Single-element operations act on the first match in document order. Those
/// that need an element wait up to their time-out for one to appear; an invalid
/// selector fails the call at once with `Error`. One time-out bounds the whole
/// call, the input events of a click or a key press included. Element scripts
/// (`evaluate`) run in the driver's isolated world: they see the DOM, not the
/// page's own globals.
class Locator {
  public:
    /// Value meaning "the page's default time-out" (`Page::set_default_timeout`).
    static constexpr int DEFAULT = -1;

    Locator(std::shared_ptr<Page> page, Json steps);

    /// The matches of `selector` inside each match of this locator.
    Locator locator(const std::string& selector) const;
    /// The `index`-th match (0-based; negative counts from the end).
    Locator nth(int index) const;
    /// The first match.
    Locator first() const;
    /// The last match.
    Locator last() const;

    /// The number of matches now.
    int count(int timeout_ms = DEFAULT) const;
    /// Whether the first match exists and is visible now (non-empty box, not
    /// hidden by style); never waits for one. `timeout_ms` bounds the call.
    bool is_visible(int timeout_ms = DEFAULT) const;
    /// Whether the element is enabled (not disabled, nor inside a disabled fieldset).
    bool is_enabled(int timeout_ms = DEFAULT) const;
    /// The attribute's value; nothing when it is absent ("" when present and empty).
    std::optional<std::string> get_attribute(const std::string& name, int timeout_ms = DEFAULT) const;
    /// The rendered text (`innerText`).
    std::string inner_text(int timeout_ms = DEFAULT) const;
    /// The `textContent`.
    std::string text_content(int timeout_ms = DEFAULT) const;
    /// The value of an input, textarea or select.
    std::string input_value(int timeout_ms = DEFAULT) const;
    /// The box in viewport CSS pixels; nothing when the element is not rendered.
    std::optional<Box> bounding_box(int timeout_ms = DEFAULT) const;

    /// Clicks the centre of the element after the actionability checks (attached,
    /// visible, stable, enabled, receives the pointer at its centre), scrolling it
    /// into view; retries until they pass or the time-out gives `TimeoutError`
    /// naming the last reason. `force` skips the checks.
    void click(int timeout_ms = DEFAULT, bool force = false) const;
    /// Moves the pointer over the element's centre after the same checks (enabled excepted).
    void hover(int timeout_ms = DEFAULT, bool force = false) const;
    /// Replaces the content of an input, textarea or contenteditable element with `value`.
    void fill(const std::string& value, int timeout_ms = DEFAULT, bool force = false) const;
    /// Focuses the element and presses `keys` (see `Keyboard::press`).
    void press(const std::string& keys, int timeout_ms = DEFAULT) const;
    /// Focuses the element and inserts `text` at its caret.
    void insert_text(const std::string& text, int timeout_ms = DEFAULT) const;
    /// Sets the files of an `<input type=file>`; the page sees "input" and "change".
    /// Throws `Error` when a file does not exist.
    void set_input_files(const std::vector<std::filesystem::path>& files, int timeout_ms = DEFAULT) const;
    /// Focuses the element.
    void focus(int timeout_ms = DEFAULT) const;
    /// Calls `function_source` (a function expression) with the element and
    /// `arg`; returns its JSON result (promises are awaited). Runs at most once:
    /// when a navigation replaces the document while it runs, the call fails
    /// with `ContextDestroyedError`.
    Json evaluate(const std::string& function_source, const Json& arg = nullptr,
                  int timeout_ms = DEFAULT) const;
    /// Dispatches a bubbling event of `type` ("click", "change", "input" …) on the element.
    void dispatch_event(const std::string& type, int timeout_ms = DEFAULT) const;
    /// Scrolls the element into view unless it is fully visible already.
    void scroll_into_view_if_needed(int timeout_ms = DEFAULT) const;

    /// The chain of steps, as sent to the page.
    const Json& steps() const { return _steps; }
    /// The page of this locator.
    const std::shared_ptr<Page>& page() const { return _page; }

  private:
    Json run(const std::string& op, const Json& arg, const detail::LocatorCall& options) const;
    Json call(const std::string& declaration, const Json& arguments, const std::string& name,
              const detail::LocatorCall& options) const;

    std::shared_ptr<Page> _page;
    Json _steps;
};

}  // namespace cdp
