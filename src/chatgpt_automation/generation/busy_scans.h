#pragma once
// The scopes of a poll cycle and the two questions asked of them: is a generation
// indicator showing, and which loading signals are visible.

#include <string>
#include <vector>

#include "cdp/locator.h"

namespace morvane {

/// One place the monitor looks for images; images of a scope that requires new ones
/// must not belong to the snapshot taken before sending.
struct GenerationScope {
    std::string
        name;  ///< latest_assistant, response_parent, response_sibling, new_page_images, download_container
    cdp::Locator locator;
    bool require_new = false;
};
using GenerationScopeList = std::vector<GenerationScope>;

struct LoadingSignals {
    bool spinner = false;
    bool skeleton = false;
    bool aria_busy = false;

    bool any() const { return spinner || skeleton || aria_busy; }
};

struct BusySignals {
    bool generation_indicator = false;
    LoadingSignals loading;

    bool busy() const { return generation_indicator || loading.any(); }
};

/// Both scans in one page pass. The indicator is looked for in the latest reply, its
/// parent and sibling (the whole page only when none of those is listed), only when
/// visible, enabled, sized and not wholly above or below the viewport; the loading
/// signals in every scope but the download container. A failing pass answers not busy.
BusySignals current_busy_signals(const GenerationScopeList& scopes);

bool current_generation_indicator_visible(const GenerationScopeList& scopes);
LoadingSignals current_loading_signals(const GenerationScopeList& scopes);

}  // namespace morvane
