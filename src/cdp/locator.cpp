#include "cdp/locator.h"

#include "cdp/errors.h"
#include "cdp/internal.h"

#include <array>

namespace cdp {

namespace {

/// Calls an operation of the selector engine on the locator's steps.
const char* const ENGINE_CALL =
    "function (steps, op, arg) {"
    " const engine = globalThis.__cdpSelectorEngine;"
    " return engine ? engine.run(steps, op, arg) : { engineMissing: true }; }";

/// Pauses between two tries of an operation that waits for its element.
constexpr std::array<int, 5> RETRY_PAUSES_MS{20, 50, 100, 100, 250};

std::string describe(const Json& steps)
{
    std::string text;
    for (const Json& step : steps) {
        if (!text.empty())
            text += " >> ";
        if (step.contains("selector"))
            text += step.value("selector", "");
        else
            text += "nth=" + std::to_string(step.value("nth", 0));
    }
    return text;
}

}  // namespace

Locator::Locator(std::shared_ptr<Page> page, Json steps) : _page(std::move(page)), _steps(std::move(steps)) {}

Locator Locator::locator(const std::string& selector) const
{
    Json steps = _steps;
    steps.push_back({{"selector", selector}});
    return Locator(_page, std::move(steps));
}

Locator Locator::nth(int index) const
{
    Json steps = _steps;
    steps.push_back({{"nth", index}});
    return Locator(_page, std::move(steps));
}

Locator Locator::first() const
{
    return nth(0);
}

Locator Locator::last() const
{
    return nth(-1);
}

Json Locator::run(const std::string& op, const Json& arg, int timeout_ms, bool wait_for_element) const
{
    return call(ENGINE_CALL, Json::array({_steps, op, arg}), "locator." + op, timeout_ms, wait_for_element);
}

Json Locator::call(const std::string& declaration, const Json& arguments, const std::string& name, int timeout_ms,
                   bool wait_for_element) const
{
    Page::Impl& page = _page->impl();
    const int timeout = page.timeout(timeout_ms);
    const Clock::time_point deadline = deadline_after(timeout);
    std::size_t attempt = 0;
    std::string reason;
    const auto timed_out = [&] {
        return TimeoutError(name + ": Timeout " + std::to_string(timeout) + "ms exceeded for " + describe(_steps) +
                            (reason.empty() ? std::string() : ": " + reason));
    };
    for (;;) {
        Json reply;
        try {
            reply = page.call_in_world(declaration, arguments, deadline);
        } catch (const TimeoutError&) {
            throw timed_out();
        } catch (const TargetClosedError&) {
            throw;
        } catch (const Error& failure) {
            throw Error(name + ": " + failure.what());
        }
        if (reply.contains("error"))
            throw Error(name + ": " + reply.value("error", "") + " (selector " + describe(_steps) + ")");
        if (!reply.contains("retry"))
            return reply.value("value", Json(nullptr));
        // Not there yet (or not actionable yet): try again until the time-out.
        reason = reply.value("retry", "");
        if (!wait_for_element || Clock::now() >= deadline)
            throw timed_out();
        page.pause(RETRY_PAUSES_MS[std::min(attempt, RETRY_PAUSES_MS.size() - 1)], deadline);
        ++attempt;
        page.ensure_open(name);
        if (Clock::now() >= deadline)
            throw timed_out();
    }
}

int Locator::count() const
{
    return run("count", nullptr, Page::DEFAULT, false).get<int>();
}

bool Locator::is_visible(int timeout_ms) const
{
    return run("visible", nullptr, timeout_ms, false).get<bool>();
}

bool Locator::is_enabled(int timeout_ms) const
{
    return run("enabled", nullptr, timeout_ms, true).get<bool>();
}

std::optional<std::string> Locator::get_attribute(const std::string& name, int timeout_ms) const
{
    const Json value = run("attribute", name, timeout_ms, true);
    if (value.is_null())
        return std::nullopt;
    return value.get<std::string>();
}

std::string Locator::inner_text(int timeout_ms) const
{
    return run("innerText", nullptr, timeout_ms, true).get<std::string>();
}

std::string Locator::text_content(int timeout_ms) const
{
    return run("textContent", nullptr, timeout_ms, true).get<std::string>();
}

std::string Locator::input_value(int timeout_ms) const
{
    return run("inputValue", nullptr, timeout_ms, true).get<std::string>();
}

std::optional<Box> Locator::bounding_box(int timeout_ms) const
{
    const Json box = run("boundingBox", nullptr, timeout_ms, true);
    if (box.is_null())
        return std::nullopt;
    return Box{box.value("x", 0.0), box.value("y", 0.0), box.value("width", 0.0), box.value("height", 0.0)};
}

void Locator::click(int timeout_ms, bool force) const
{
    const Json point = run("clickPoint", {{"force", force}, {"enabled", true}}, timeout_ms, true);
    _page->mouse().click(point.value("x", 0.0), point.value("y", 0.0));
}

void Locator::hover(int timeout_ms, bool force) const
{
    const Json point = run("clickPoint", {{"force", force}, {"enabled", false}}, timeout_ms, true);
    _page->mouse().move(point.value("x", 0.0), point.value("y", 0.0));
}

void Locator::fill(const std::string& value, int timeout_ms, bool force) const
{
    const Json done = run("fill", {{"force", force}, {"value", value}}, timeout_ms, true);
    if (done.value("filled", false))
        return;  // set directly (date, colour, range inputs)
    // The content is selected; typing replaces it as a user would.
    if (value.empty())
        _page->keyboard().press("Delete");
    else
        _page->keyboard().insert_text(value);
}

void Locator::press(const std::string& keys, int timeout_ms) const
{
    focus(timeout_ms);
    _page->keyboard().press(keys);
}

void Locator::insert_text(const std::string& text, int timeout_ms) const
{
    focus(timeout_ms);
    _page->keyboard().insert_text(text);
}

void Locator::focus(int timeout_ms) const
{
    run("focus", nullptr, timeout_ms, true);
}

void Locator::set_input_files(const std::vector<std::filesystem::path>& files, int timeout_ms) const
{
    Json paths = Json::array();
    for (const auto& file : files) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            throw Error("locator.set_input_files: no such file: " + file.string());
        paths.push_back(std::filesystem::absolute(file).string());
    }
    Page::Impl& page = _page->impl();
    const Clock::time_point deadline = deadline_after(page.timeout(timeout_ms));
    run("checkFileInput", nullptr, timeout_ms, true);
    // The element itself (not its value) is needed: its remote object in our world.
    const Json element = page.call_in_world(
        "function (steps) { return globalThis.__cdpSelectorEngine.resolveFirst(steps).element || null; }",
        Json::array({_steps}), deadline, false);
    const std::string object_id = element.value("objectId", "");
    if (object_id.empty())
        throw Error("locator.set_input_files: the element went away (selector " + describe(_steps) + ")");
    page.call("DOM.setFileInputFiles", {{"files", paths}, {"objectId", object_id}}, deadline);
    page.call("Runtime.releaseObject", {{"objectId", object_id}}, deadline);
}

Json Locator::evaluate(const std::string& function_source, const Json& arg, int timeout_ms) const
{
    // The function is part of the declaration, so no eval is needed in the page.
    const std::string declaration =
        "async function (steps, arg) {"
        " const engine = globalThis.__cdpSelectorEngine;"
        " if (!engine) return { engineMissing: true };"
        " const found = engine.resolveFirst(steps);"
        " if (found.error || found.retry) return found;"
        " const fn = (" + function_source + "\n);"
        " return { value: await fn(found.element, arg) }; }";
    return call(declaration, Json::array({_steps, arg}), "locator.evaluate", timeout_ms, true);
}

void Locator::dispatch_event(const std::string& type, int timeout_ms) const
{
    run("dispatchEvent", type, timeout_ms, true);
}

void Locator::scroll_into_view_if_needed(int timeout_ms) const
{
    run("scrollIntoView", nullptr, timeout_ms, true);
}

}  // namespace cdp
