/*
 * Carries out element operations by sending a chain of selector steps to an engine in the page and
 * acting on its reply. Each operation fixes one deadline, then goes through run() or directly to
 * call(), which repeats the request until it gets a value, an error or a time-out. Operations that
 * need real input first ask the engine for a point or for focus, then send mouse or keyboard
 * events with the time that is left. No element is kept between operations, so each one resolves
 * the chain afresh.
 */
#include "cdp/locator.h"

#include <array>

#include "cdp/errors.h"
#include "cdp/internal.h"
#include "path_text/path_text.h"

namespace cdp {

namespace {

/// Calls an operation of the selector engine on the locator's steps.
const char* const ENGINE_CALL =
    "function (steps, op, arg) {"
    " const engine = globalThis.__cdpSelectorEngine;"
    " return engine ? engine.run(steps, op, arg) : { engineMissing: true }; }";

/// Pauses between two tries of an operation that waits for its element.
constexpr std::array<int, 5> RETRY_PAUSES_MS{20, 50, 100, 100, 250};

// Renders the chain for error messages: a selector "ul" followed by index 0 becomes "ul >> nth=0".
std::string describe(const Json& steps) {
    std::string text;
    for (const Json& step : steps) {
        if (!text.empty()) text += " >> ";
        if (step.contains("selector"))
            text += step.value("selector", "");
        else
            text += "nth=" + std::to_string(step.value("nth", 0));
    }
    return text;
}

}  // namespace

Locator::Locator(std::shared_ptr<Page> page, Json steps) : _page(std::move(page)), _steps(std::move(steps)) {}

// Extends a copy of the chain, so this locator stays valid and unchanged and can serve as the base
// of several others.
Locator Locator::locator(const std::string& selector) const {
    Json steps = _steps;
    steps.push_back({{"selector", selector}});
    return Locator(_page, std::move(steps));
}

Locator Locator::nth(int index) const {
    Json steps = _steps;
    steps.push_back({{"nth", index}});
    return Locator(_page, std::move(steps));
}

Locator Locator::first() const {
    return nth(0);
}

// The index goes to the page as -1; the number of matches is not needed here.
Locator Locator::last() const {
    return nth(-1);
}

/// One call's deadline and what it may do while it waits.
struct detail::LocatorCall {
    // An absolute time, so that retries and the input events after them draw on the same budget.
    Clock::time_point deadline;
    // Used for the text of the time-out message; the waiting itself goes by the deadline.
    int timeout_ms = 0;
    // When false, the first "retry" reply ends the call with a TimeoutError instead of a pause and
    // another try.
    bool wait_for_element = true;
    // Handed to call_in_world(). Operations with side effects in the page set it to FORBIDDEN.
    Page::Impl::Rerun rerun = Page::Impl::Rerun::ALLOWED;
};

namespace {

// The argument passes through page.timeout() once, so the deadline and the number quoted in
// messages agree.
detail::LocatorCall options_for(const Page::Impl& page, int timeout_ms, bool wait_for_element) {
    const int timeout = page.timeout(timeout_ms);
    return {deadline_after(timeout), timeout, wait_for_element, Page::Impl::Rerun::ALLOWED};
}

}  // namespace

// The array follows the parameter order of ENGINE_CALL: steps, op, arg. The operation's name also
// labels errors, as in "locator.count".
Json Locator::run(const std::string& op, const Json& arg, const detail::LocatorCall& options) const {
    return call(ENGINE_CALL, Json::array({_steps, op, arg}), "locator." + op, options);
}

// Interprets three kinds of reply: "error" fails at once, "retry" gives a reason to wait, and
// anything else is a result. A declaration passed in must answer in this form.
Json Locator::call(const std::string& declaration, const Json& arguments, const std::string& name,
                   const detail::LocatorCall& options) const {
    Page::Impl& page = _page->impl();
    std::size_t attempt = 0;
    // The latest "retry" reason. It outlives the loop's turns, so a time-out during a later
    // request can still say what was being waited for.
    std::string reason;
    const auto timed_out = [&] {
        return TimeoutError(name + ": Timeout " + std::to_string(options.timeout_ms) + "ms exceeded for " +
                            describe(_steps) + (reason.empty() ? std::string() : ": " + reason));
    };
    for (;;) {
        Json reply;
        try {
            reply = page.call_in_world(declaration, arguments, options.deadline, options.rerun);
        } catch (const TimeoutError&) {
            // Replaces the lower-level message with one that names the operation, the selector and
            // the last reason.
            throw timed_out();
        } catch (const TargetClosedError&) {
            // Rethrown as it is. The first matching handler wins, so the specific types must stand
            // before Error to keep their own type.
            throw;
        } catch (const StoppedError&) {
            throw;
        } catch (const ContextDestroyedError& failure) {
            // Gets the operation's name but keeps its type, so callers can tell a replaced
            // document from other failures.
            throw ContextDestroyedError(name + ": " + failure.what());
        } catch (const Error& failure) {
            throw Error(name + ": " + failure.what());
        }
        if (reply.contains("error"))
            throw Error(name + ": " + reply.value("error", "") + " (selector " + describe(_steps) + ")");
        // A reply without "value" reads as null, which suits operations that return nothing.
        if (!reply.contains("retry")) return reply.value("value", Json(nullptr));
        // Not there yet (or not actionable yet): try again until the time-out.
        reason = reply.value("retry", "");
        if (!options.wait_for_element || Clock::now() >= options.deadline) throw timed_out();
        // The index stops at the last entry: the pauses are 20, 50, 100, 100 and then 250 ms for
        // each further try.
        page.pause(RETRY_PAUSES_MS[std::min(attempt, RETRY_PAUSES_MS.size() - 1)], options.deadline);
        ++attempt;
        // Stands before the deadline test, so a failure it raises takes precedence over a
        // time-out.
        page.ensure_open(name);
        if (Clock::now() >= options.deadline) throw timed_out();
    }
}

int Locator::count(int timeout_ms) const {
    return run("count", nullptr, options_for(_page->impl(), timeout_ms, false)).get<int>();
}

bool Locator::is_visible(int timeout_ms) const {
    return run("visible", nullptr, options_for(_page->impl(), timeout_ms, false)).get<bool>();
}

bool Locator::is_enabled(int timeout_ms) const {
    return run("enabled", nullptr, options_for(_page->impl(), timeout_ms, true)).get<bool>();
}

// Null means the attribute is absent; an empty string is passed on as a value.
std::optional<std::string> Locator::get_attribute(const std::string& name, int timeout_ms) const {
    const Json value = run("attribute", name, options_for(_page->impl(), timeout_ms, true));
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

std::string Locator::inner_text(int timeout_ms) const {
    return run("innerText", nullptr, options_for(_page->impl(), timeout_ms, true)).get<std::string>();
}

std::string Locator::text_content(int timeout_ms) const {
    return run("textContent", nullptr, options_for(_page->impl(), timeout_ms, true)).get<std::string>();
}

std::string Locator::input_value(int timeout_ms) const {
    return run("inputValue", nullptr, options_for(_page->impl(), timeout_ms, true)).get<std::string>();
}

// Null means there is no box; a missing member of a box reads as 0.
std::optional<Box> Locator::bounding_box(int timeout_ms) const {
    const Json box = run("boundingBox", nullptr, options_for(_page->impl(), timeout_ms, true));
    if (box.is_null()) return std::nullopt;
    return Box{box.value("x", 0.0), box.value("y", 0.0), box.value("width", 0.0), box.value("height", 0.0)};
}

void Locator::click(int timeout_ms, bool force) const {
    // The input events get what is left of the call's time-out, not one of their own.
    const detail::LocatorCall options = options_for(_page->impl(), timeout_ms, true);
    // The engine does the checks and the waiting, and answers with the coordinates to click.
    // "enabled" asks it to require an enabled element, which hover() does not.
    const Json point = run("clickPoint", {{"force", force}, {"enabled", true}}, options);
    _page->mouse().click(point.value("x", 0.0), point.value("y", 0.0), MouseButton::LEFT, 1,
                         ms_until(options.deadline));
}

void Locator::hover(int timeout_ms, bool force) const {
    const detail::LocatorCall options = options_for(_page->impl(), timeout_ms, true);
    const Json point = run("clickPoint", {{"force", force}, {"enabled", false}}, options);
    _page->mouse().move(point.value("x", 0.0), point.value("y", 0.0), ms_until(options.deadline));
}

// Works in two stages: the engine either sets the value itself and replies "filled", or leaves the
// content selected for the keyboard to replace. An empty value has nothing to insert, so Delete
// removes the selection.
void Locator::fill(const std::string& value, int timeout_ms, bool force) const {
    detail::LocatorCall options = options_for(_page->impl(), timeout_ms, true);
    options.rerun = Page::Impl::Rerun::FORBIDDEN;  // it may set the value
    const Json done = run("fill", {{"force", force}, {"value", value}}, options);
    if (done.value("filled", false)) return;  // set directly (date, colour, range inputs)
    // The content is selected; typing replaces it as a user would.
    if (value.empty())
        _page->keyboard().press("Delete", ms_until(options.deadline));
    else
        _page->keyboard().insert_text(value, ms_until(options.deadline));
}

void Locator::press(const std::string& keys, int timeout_ms) const {
    const detail::LocatorCall options = options_for(_page->impl(), timeout_ms, true);
    // Must come first, because key events carry no element and go to whatever has the focus.
    run("focus", nullptr, options);
    _page->keyboard().press(keys, ms_until(options.deadline));
}

void Locator::insert_text(const std::string& text, int timeout_ms) const {
    const detail::LocatorCall options = options_for(_page->impl(), timeout_ms, true);
    run("focus", nullptr, options);
    _page->keyboard().insert_text(text, ms_until(options.deadline));
}

void Locator::focus(int timeout_ms) const {
    run("focus", nullptr, options_for(_page->impl(), timeout_ms, true));
}

void Locator::set_input_files(const std::vector<std::filesystem::path>& files, int timeout_ms) const {
    // The browser takes UTF-8 paths; a native narrow string is the ANSI code page on Windows.
    Json paths = Json::array();
    // All paths are checked before the page is touched, so one bad path leaves the input as it
    // was. A directory is rejected too.
    for (const auto& file : files) {
        // With an error code, a failed file query counts as "no such file" instead of throwing a
        // filesystem exception.
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            throw Error("locator.set_input_files: no such file: " + path_text::to_utf8(file));
        // The browser is another process and may have a different working directory.
        paths.push_back(path_text::to_utf8(std::filesystem::absolute(file)));
    }
    Page::Impl& page = _page->impl();
    const detail::LocatorCall options = options_for(page, timeout_ms, true);
    // Does the waiting for the element; the request below resolves the chain once more and does
    // not retry.
    run("checkFileInput", nullptr, options);
    // The element itself (not its value) is needed: its remote object in our world.
    const Json element = page.call_in_world(
        "function (steps) { return globalThis.__cdpSelectorEngine.resolveFirst(steps).element || null; }",
        Json::array({_steps}), options.deadline, Page::Impl::Rerun::ALLOWED, false);
    // The element can vanish between the two requests. The function then returns null, which has
    // no object id.
    const std::string object_id = element.value("objectId", "");
    if (object_id.empty())
        throw Error("locator.set_input_files: the element went away (selector " + describe(_steps) + ")");
    page.call("DOM.setFileInputFiles", {{"files", paths}, {"objectId", object_id}}, options.deadline);
    // The remote object would otherwise keep the element reachable in the browser. It is released
    // after the files are set, since that call needs the id.
    page.connection->post(page.session->id(), "Runtime.releaseObject", {{"objectId", object_id}},
                          ms_until(options.deadline));
}

// The declaration replies in the form call() expects, so a missing element is retried before the
// function has started. The line break after the source keeps a trailing "//" comment in it from
// swallowing the closing parenthesis.
Json Locator::evaluate(const std::string& function_source, const Json& arg, int timeout_ms) const {
    // The function is part of the declaration, so no eval is needed in the page.
    const std::string declaration =
        "async function (steps, arg) {"
        " const engine = globalThis.__cdpSelectorEngine;"
        " if (!engine) return { engineMissing: true };"
        " const found = engine.resolveFirst(steps);"
        " if (found.error || found.retry) return found;"
        " const fn = (" +
        function_source +
        "\n);"
        " return { value: await fn(found.element, arg) }; }";
    // A caller's function may mark or click: it never runs twice.
    detail::LocatorCall options = options_for(_page->impl(), timeout_ms, true);
    options.rerun = Page::Impl::Rerun::FORBIDDEN;
    return call(declaration, Json::array({_steps, arg}), "locator.evaluate", options);
}

void Locator::dispatch_event(const std::string& type, int timeout_ms) const {
    detail::LocatorCall options = options_for(_page->impl(), timeout_ms, true);
    // Listeners may have side effects, so the event must not be sent a second time.
    options.rerun = Page::Impl::Rerun::FORBIDDEN;
    run("dispatchEvent", type, options);
}

void Locator::scroll_into_view_if_needed(int timeout_ms) const {
    run("scrollIntoView", nullptr, options_for(_page->impl(), timeout_ms, true));
}

}  // namespace cdp
