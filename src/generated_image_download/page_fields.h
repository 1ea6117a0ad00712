#pragma once
// Reading the plain mappings page scripts return, and the number forms of report lines.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace morvane::page_fields {

/// The text at `key`; "" when it is missing or not a text.
inline std::string text(const nlohmann::json& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

/// The flag at `key`; false when it is missing or not a boolean.
inline bool flag(const nlohmann::json& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_boolean() && found->get<bool>();
}

/// The number at `key`; `fallback` when it is missing or not a number.
inline double number(const nlohmann::json& value, const char* key, double fallback = 0) {
    const auto found = value.find(key);
    return found != value.end() && found->is_number() ? found->get<double>() : fallback;
}

/// "true" or "false", as report lines write flags.
inline std::string flag_text(bool value) {
    return value ? "true" : "false";
}

/// The number with one decimal ("12.0").
inline std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace morvane::page_fields
