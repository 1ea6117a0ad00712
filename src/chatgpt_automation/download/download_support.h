#pragma once
// What every step of the download flow shares: its page scripts (Qt resources
// beside this unit), its log stage and the text forms of its diagnostic lines.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/json.h"
#include "cdp/locator.h"
#include "logger/logger.h"

namespace morvane::download {

/// The log stage of every line the download flow writes.
inline const logging::LogContext DOWNLOADING_STAGE{std::nullopt, std::nullopt, std::string("DOWNLOADING")};

/// The source of the page script `name` (e.g. "share_modal_scan.js"). Throws
/// std::runtime_error when the resource is missing, which is a fault of the build.
const std::string& page_script(std::string_view name);

/// `text` with its line breaks turned into blanks.
std::string one_line(std::string text);
/// Case-folded UTF-8 text.
std::string case_fold(std::string_view text);
/// Whether `folded_text` contains any of `words` (given case-folded).
bool contains_any(std::string_view folded_text, const std::vector<std::string_view>& words);

/// Whether an `aria-disabled` value says "true", ignoring blanks and letter case.
bool aria_disabled_true(const std::optional<std::string>& value);

/// "true" or "false", as diagnostic lines write flags.
inline const char* flag(bool value) {
    return value ? "true" : "false";
}
/// The text field `key` of a page script's answer; empty when it is absent.
inline std::string text_of(const cdp::Json& facts, const char* key) {
    return facts.value(key, std::string());
}

/// "True" or "False", as log lines write flags.
inline const char* log_flag(bool value) {
    return value ? "True" : "False";
}
/// "[a, b]", as lines write lists.
std::string list_text(const std::vector<std::string>& items);
/// `value` with `decimals` decimals.
std::string fixed(double value, int decimals);

/// The box as a report object, each number rounded to one decimal; null without a box.
nlohmann::ordered_json rounded_box_json(const std::optional<cdp::Box>& box);
/// "{x=1.0, y=2.5, width=3.0, height=4.0}" with one decimal, or "None".
std::string box_text(const std::optional<cdp::Box>& box);

}  // namespace morvane::download
