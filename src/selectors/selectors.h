#pragma once
// Lookups over the selector catalogue: the first candidate that answers wins.
// They never throw for a failing candidate and never wait for an element to appear;
// callers repeat them at their own polling intervals and test for stop requests.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cdp/locator.h"
#include "selectors/selector_tables.h"

namespace cdp {
class Page;
}

namespace morvane::selectors {

/// Bound of one visibility test of a lookup, in milliseconds.
inline constexpr int DEFAULT_LOOKUP_TIMEOUT_MS = 250;

/// Table name used for the file-name candidates, which have no table of their own.
inline constexpr std::string_view ATTACHMENT_FILENAME_SELECTORS_NAME = "ATTACHMENT_FILENAME_SELECTORS";

/// The winning candidate and the locator of its first match.
struct SelectorMatch {
    std::string selector;
    cdp::Locator locator;
};

/// The first candidate, in order, whose first match is visible (or, with `visible_only`
/// false, that has any match). Logs "Selected selector ..." on a win and one debug line
/// per candidate that could not be tested.
std::optional<SelectorMatch> find_first_selector(cdp::Page& page, std::string_view selector_name,
                                                 SelectorCandidates candidates,
                                                 int timeout_ms = DEFAULT_LOOKUP_TIMEOUT_MS,
                                                 bool visible_only = true);
std::optional<SelectorMatch> find_first_selector(cdp::Page& page, std::string_view selector_name,
                                                 std::span<const std::string> candidates,
                                                 int timeout_ms = DEFAULT_LOOKUP_TIMEOUT_MS,
                                                 bool visible_only = true);

/// The winning selector of a visible-only `find_first_selector`, or nothing.
std::optional<std::string> find_first_visible_selector(cdp::Page& page, std::string_view selector_name,
                                                       SelectorCandidates candidates,
                                                       int timeout_ms = DEFAULT_LOOKUP_TIMEOUT_MS);
std::optional<std::string> find_first_visible_selector(cdp::Page& page, std::string_view selector_name,
                                                       std::span<const std::string> candidates,
                                                       int timeout_ms = DEFAULT_LOOKUP_TIMEOUT_MS);

/// The match count of the first candidate that matches anything (not a sum), or 0.
/// Candidates whose count fails are skipped silently.
int count_matches(cdp::Page& page, SelectorCandidates candidates);
int count_matches(cdp::Page& page, std::span<const std::string> candidates);

/// The two candidates for an attached file's name: its visible text, and an aria-label
/// containing it. The name is placed between single quotes as it is, so a name with an
/// apostrophe gives an invalid second candidate, which the lookups skip.
std::array<std::string, 2> attachment_filename_selectors(std::string_view file_name);

}  // namespace morvane::selectors
