/*
 * Escapes control characters for a terminal and prints diagnostic lines behind a process-wide
 * atomic switch. A line passes the switch, then the escaping, then the stream, whose state becomes
 * the return value. A line dropped by the switch counts as success.
 */
#include "logger/console.h"

#include <atomic>
#include <iostream>

#include "logger/logger.h"

namespace morvane::logging {
namespace {

std::atomic<bool> diagnostics_printed{true};

}  // namespace

std::string terminal_safe(std::string_view text) {
    const std::string escaped = escape_control_characters(text);
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto lead = static_cast<unsigned char>(escaped[i]);
        // The last byte has no successor; 0 lies outside 80..9F, so a trailing C2 is copied as it
        // is.
        const auto next = i + 1 < escaped.size() ? static_cast<unsigned char>(escaped[i + 1]) : 0U;
        // U+0080..U+009F are the two bytes C2 80..C2 9F in UTF-8.
        if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\u00";
            out += digits[next >> 4];
            out += digits[next & 0x0F];
            ++i;
        } else {
            out += escaped[i];
        }
    }
    return out;
}

void set_diagnostics_on_stdout(bool on) {
    diagnostics_printed.store(on);
}

bool diagnostics_on_stdout() {
    return diagnostics_printed.load();
}

bool print_diagnostic(std::string_view line) {
    if (!diagnostics_on_stdout()) return true;
    std::cout << terminal_safe(line) << std::endl;
    if (std::cout) return true;
    // A failed stream ignores later writes until its state is cleared.
    std::cout.clear();
    return false;
}

}  // namespace morvane::logging
