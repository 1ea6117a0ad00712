#pragma once
// The page scripts of the image-action concern, kept as resources beside their units.
// An element script is installed once per document in the driver's isolated world and
// then called by name, so a scan costs one short call instead of a fresh compilation.

#include <string>
#include <string_view>

#include "cdp/json.h"

namespace morvane::image_action_scripts {

/// The source of `:/image_action/{name}`; throws std::logic_error when the build lacks it.
const std::string& script(std::string_view name);

/// Calls the element script `name` on `element` (a cdp::Locator or a TriggerLocator) with
/// `arg`: by name when the document has it, else installing it first (one more call, once
/// per document). Failures are the element's evaluate failures.
template <typename Element>
cdp::Json call_element_script(const Element& element, std::string_view name, const cdp::Json& arg,
                              int timeout_ms);

/// The two function sources `call_element_script` sends.
std::string installed_call_source(std::string_view name);
std::string install_and_call_source(std::string_view name);

template <typename Element>
cdp::Json call_element_script(const Element& element, std::string_view name, const cdp::Json& arg,
                              int timeout_ms) {
    cdp::Json answer = element.evaluate(installed_call_source(name), arg, timeout_ms);
    if (!answer.is_object() || !answer.contains("json"))
        answer = element.evaluate(install_and_call_source(name), arg, timeout_ms);
    const auto json = answer.find("json");
    return json != answer.end() && json->is_string() ? cdp::Json::parse(json->get<std::string>()) : cdp::Json();
}

}  // namespace morvane::image_action_scripts
