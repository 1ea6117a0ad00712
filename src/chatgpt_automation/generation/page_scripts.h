#pragma once
// The generation monitor's page-side passes, kept as script resources beside this unit.

#include <string>

namespace morvane::generation_scripts {

/// `(img) => ImageProbe`: one image's properties and its page identity.
const std::string& image_probe();
/// `(root, {scopes, selectors, userSelectors})`: every image of every scope, probed.
const std::string& image_scan();
/// `(root, {indicatorScopes, loadingScopes, indicatorSelectors, loadingSelectors})`.
const std::string& busy_signals();
/// `(root, tables)`: the first page error in the fixed order, or null.
const std::string& page_errors();
/// `(root, {binding, reportMs})`: installs the page change watch once per document; its change count.
const std::string& page_change_watch();
/// `(reply, {imageSelectors, busySelectors, stopSelectors})`: {hasImage, busy, stopControl, text}.
const std::string& text_reply();

}  // namespace morvane::generation_scripts
