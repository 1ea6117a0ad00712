#pragma once
// The end of the program.

namespace morvane::platform {

/// Ends the program with exit status `code`, once all of its own work is done and its
/// objects are gone; standard output and error are flushed first. On Windows the DLLs are
/// not unloaded: as MinGW's C++ runtime unloads, it waits for a lock of its threading
/// library, and a Qt thread that was still ending as the program ended (QThread::wait()
/// returns before that) can leave that lock taken, so the program would never end.
[[noreturn]] void end_program(int code);

}  // namespace morvane::platform
