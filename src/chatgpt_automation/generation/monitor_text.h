#pragma once
// How the monitor writes values into its diagnostic and log lines.

#include <charconv>
#include <cstdio>
#include <string>

#include "cdp/locator.h"

namespace morvane::monitor_text {

inline std::string flag(bool value) {
    return value ? "true" : "false";
}

/// The shortest text that reads back as the same number ("448", "12.5").
inline std::string shortest(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

inline std::string decimals(double value, int places) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

/// "{w}x{h}".
inline std::string size(double width, double height) {
    return shortest(width) + "x" + shortest(height);
}

/// "({x},{y},{width},{height})".
inline std::string box(const cdp::Box& b) {
    return "(" + shortest(b.x) + "," + shortest(b.y) + "," + shortest(b.width) + "," + shortest(b.height) +
           ")";
}

}  // namespace morvane::monitor_text
