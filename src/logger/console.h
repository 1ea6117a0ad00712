#pragma once
// What the program prints on standard output besides its log: the tagged diagnostic lines,
// which a caller reading a pipe may not want, and text made safe for a terminal.

#include <string>
#include <string_view>

namespace morvane::logging {

/// `text` as it may reach a terminal: the C0 controls and DEL escaped as in log lines
/// (escape_control_characters), and the C1 controls U+0080..U+009F, which terminals may
/// obey as escape sequences, written as \u0080..\u009f. Other text passes unchanged.
std::string terminal_safe(std::string_view text);

/// Whether diagnostic lines are also printed on standard output (on until set otherwise).
void set_diagnostics_on_stdout(bool on);
bool diagnostics_on_stdout();

/// Prints one diagnostic line, made terminal-safe, on standard output when that is on.
/// False when the write failed; the stream is usable again afterwards.
bool print_diagnostic(std::string_view line);

}  // namespace morvane::logging
