#pragma once
// A stop asked of the whole process from outside: SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl+C,
// Ctrl+Break and the closing of the console window on Windows.

namespace morvane::platform {

/// Replaces the system's default ending of the process by a recorded request, which
/// `termination_requests` reports. Safe to call more than once.
void install_termination_handler();

/// How many termination requests arrived since the handler was installed.
int termination_requests();

/// Whether standard output is a terminal (not a file or a pipe).
bool stdout_is_terminal();

}  // namespace morvane::platform
