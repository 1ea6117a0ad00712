/*
 * Turns the scopes of a poll cycle into one script call on the page, and the script's answer into
 * busy flags. Scope names decide which locators are searched for an indicator and which for
 * loading elements, loading selectors are paired with the signal they stand for, and all of it
 * travels as a single JSON argument. The two narrower queries run that same pass and keep one half
 * of its result. Nothing is remembered between calls.
 */
#include "chatgpt_automation/generation/busy_scans.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "cdp/page.h"
#include "chatgpt_automation/generation/page_scripts.h"
#include "chatgpt_automation/log_stages.h"
#include "logger/logger.h"
#include "selectors/selector_tables.h"

namespace morvane {

namespace {

using stages::DETECTION_STAGE;

// Generous for one pass over a few scopes; a page that cannot answer in time is not busy.
constexpr int BUSY_PASS_TIMEOUT_MS = 1000;

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// The first matching test wins, so a selector holding both "loading" and "skeleton" counts as a
// spinner. An empty result means the selector maps to no signal, and loading_selectors then leaves
// it out of the scan.
std::string loading_signal_of(std::string_view selector) {
    if (contains(selector, "loading") || contains(selector, "spinner")) return "spinner";
    if (contains(selector, "skeleton") || contains(selector, "shimmer")) return "skeleton";
    if (contains(selector, "aria-busy")) return "aria_busy";
    return {};
}

bool named(const GenerationScope& scope, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), scope.name) != names.end();
}

// With latest_assistant and new_page_images listed, only the first one's steps are returned; with
// new_page_images and no reply scope, the page-wide steps are. Other names, such as
// download_container, add nothing.
cdp::Json indicator_scopes(const GenerationScopeList& scopes) {
    const bool reply_listed = std::any_of(scopes.begin(), scopes.end(), [](const GenerationScope& scope) {
        return named(scope, {"latest_assistant", "response_parent", "response_sibling"});
    });
    cdp::Json steps = cdp::Json::array();
    for (const GenerationScope& scope : scopes) {
        if (named(scope, {"latest_assistant", "response_parent", "response_sibling"}) ||
            (!reply_listed && scope.name == "new_page_images"))
            steps.push_back(scope.locator.steps());
    }
    return steps;
}

// Unlike in indicator_scopes, the page-wide scope stays in even beside the reply scopes.
cdp::Json loading_scopes(const GenerationScopeList& scopes) {
    cdp::Json steps = cdp::Json::array();
    for (const GenerationScope& scope : scopes) {
        if (named(scope, {"new_page_images", "response_parent", "latest_assistant", "response_sibling"}))
            steps.push_back(scope.locator.steps());
    }
    return steps;
}

cdp::Json loading_selectors() {
    cdp::Json selectors = cdp::Json::array();
    for (std::string_view selector : selectors::GENERATION_LOADING_SELECTORS) {
        const std::string signal = loading_signal_of(selector);
        if (!signal.empty()) selectors.push_back({{"selector", selector}, {"signal", signal}});
    }
    return selectors;
}

}  // namespace

BusySignals current_busy_signals(const GenerationScopeList& scopes) {
    BusySignals busy;
    const cdp::Json indicator = indicator_scopes(scopes);
    const cdp::Json loading = loading_scopes(scopes);
    // With both lists empty there is nothing to ask the page. Past this point scopes holds at
    // least one element, which scopes.front() below relies on.
    if (indicator.empty() && loading.empty()) return busy;
    cdp::Json indicator_selectors = cdp::Json::array();
    for (std::string_view selector : selectors::GENERATION_INDICATOR_SELECTORS)
        indicator_selectors.push_back(selector);
    const cdp::Json arg = {{"indicatorScopes", indicator},
                           {"loadingScopes", loading},
                           {"indicatorSelectors", indicator_selectors},
                           {"loadingSelectors", loading_selectors()}};
    try {
        const auto& page = scopes.front().locator.page();
        const cdp::Json answer =
            page->locator(":root").evaluate(generation_scripts::busy_signals(), arg, BUSY_PASS_TIMEOUT_MS);
        busy.generation_indicator = answer.value("indicator", false);
        busy.loading.spinner = answer.value("spinner", false);
        busy.loading.skeleton = answer.value("skeleton", false);
        busy.loading.aria_busy = answer.value("aria_busy", false);
        // Selectors reported as failed are only logged; the flags read above stand.
        for (const cdp::Json& failure : answer.value("failed", cdp::Json::array())) {
            const bool loading_failure = failure.value("kind", "") == "loading";
            logging::debug(std::string(loading_failure ? "Generation loading candidate failed selector="
                                                       : "Generation indicator candidate failed selector=") +
                               failure.value("selector", ""),
                           DETECTION_STAGE);
        }
    } catch (const std::exception& failure) {
        logging::debug(std::string("Generation busy scan failed: ") + failure.what(), DETECTION_STAGE);
    }
    return busy;
}

// Costs a full page pass, as does current_loading_signals, so a caller that needs both answers for
// the same moment takes them from current_busy_signals.
bool current_generation_indicator_visible(const GenerationScopeList& scopes) {
    return current_busy_signals(scopes).generation_indicator;
}

LoadingSignals current_loading_signals(const GenerationScopeList& scopes) {
    return current_busy_signals(scopes).loading;
}

}  // namespace morvane
