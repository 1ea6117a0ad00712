/*
 * Resolves a list of candidate selectors to the first one that the page answers, either by a
 * visible first match or by a non-zero match count. The overloads taking owned strings build views
 * over them and hand on to the view-based ones, where the loops live. A candidate whose lookup
 * throws is passed over and the search goes on, so list order decides which match is returned.
 */
#include "selectors/selectors.h"

#include <exception>
#include <vector>

#include "cdp/page.h"
#include "logger/logger.h"

namespace morvane::selectors {

namespace {

const logging::LogContext SELECTOR_STAGE{std::nullopt, std::nullopt, std::string("SELECTOR")};

// The views point into the caller's strings, so the result must not outlive `candidates`.
std::vector<std::string_view> views_of(std::span<const std::string> candidates) {
    return {candidates.begin(), candidates.end()};
}

// `timeout_ms` bounds the visibility test alone; the count branch ignores it and accepts hidden
// matches.
bool candidate_wins(const cdp::Locator& first_match, int timeout_ms, bool visible_only) {
    if (visible_only) return first_match.is_visible(timeout_ms);
    return first_match.count() > 0;
}

}  // namespace

std::optional<SelectorMatch> find_first_selector(cdp::Page& page, std::string_view selector_name,
                                                 SelectorCandidates candidates, int timeout_ms,
                                                 bool visible_only) {
    for (const std::string_view candidate : candidates) {
        const std::string selector(candidate);
        // The try block sits inside the loop so that an exception ends one candidate's turn and
        // not the whole search.
        try {
            cdp::Locator first_match = page.locator(selector).first();
            if (!candidate_wins(first_match, timeout_ms, visible_only)) continue;
            logging::info("Selected selector name=" + std::string(selector_name) + " selector=" + selector,
                          SELECTOR_STAGE);
            return SelectorMatch{selector, std::move(first_match)};
        } catch (const std::exception& failure) {
            logging::debug("Selector candidate unavailable name=" + std::string(selector_name) +
                               " selector=" + selector + " error_type=" + logging::failure_type_name(failure),
                           SELECTOR_STAGE);
        }
    }
    return std::nullopt;
}

std::optional<SelectorMatch> find_first_selector(cdp::Page& page, std::string_view selector_name,
                                                 std::span<const std::string> candidates, int timeout_ms,
                                                 bool visible_only) {
    // The named vector keeps the views alive until the inner call returns.
    const auto views = views_of(candidates);
    return find_first_selector(page, selector_name, SelectorCandidates(views), timeout_ms, visible_only);
}

std::optional<std::string> find_first_visible_selector(cdp::Page& page, std::string_view selector_name,
                                                       SelectorCandidates candidates, int timeout_ms) {
    auto match = find_first_selector(page, selector_name, candidates, timeout_ms, true);
    if (!match) return std::nullopt;
    // Hands over the string alone; the locator found with it is dropped.
    return std::move(match->selector);
}

std::optional<std::string> find_first_visible_selector(cdp::Page& page, std::string_view selector_name,
                                                       std::span<const std::string> candidates,
                                                       int timeout_ms) {
    const auto views = views_of(candidates);
    return find_first_visible_selector(page, selector_name, SelectorCandidates(views), timeout_ms);
}

int count_matches(cdp::Page& page, SelectorCandidates candidates) {
    for (const std::string_view candidate : candidates) {
        try {
            const int count = page.locator(std::string(candidate)).count();
            // With counts of 0, 3 and 5 the result is 3, and the third candidate isn't asked.
            if (count > 0) return count;
        } catch (const std::exception&) {
            // A candidate that cannot be counted is skipped silently.
        }
    }
    return 0;
}

int count_matches(cdp::Page& page, std::span<const std::string> candidates) {
    const auto views = views_of(candidates);
    return count_matches(page, SelectorCandidates(views));
}

std::array<std::string, 2> attachment_filename_selectors(std::string_view file_name) {
    const std::string name(file_name);
    // For "a.png" the pair is text=a.png and [aria-label*='a.png'].
    return {"text=" + name, "[aria-label*='" + name + "']"};
}

}  // namespace morvane::selectors
