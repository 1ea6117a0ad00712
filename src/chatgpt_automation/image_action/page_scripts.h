#pragma once
// The page scripts of the image-action concern, kept as resources beside their units.

#include <string>
#include <string_view>

namespace morvane::image_action_scripts {

/// The source of `:/image_action/{name}`; throws std::logic_error when the build lacks it.
const std::string& script(std::string_view name);

}  // namespace morvane::image_action_scripts
