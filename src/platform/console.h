#pragma once
// The console of a window program. On Windows the program is built as a window program,
// so that no console opens beside its window; started from a console (for --batch or
// --help), it has no standard streams of its own until it joins that console.

namespace morvane::platform {

/// Connects standard input, output and error that lead nowhere to the console of the
/// program that started this one, if it has one. Streams that already lead somewhere
/// (a file, a pipe) are left as they are; a no-op where every program has its streams.
void attach_parent_console();

}  // namespace morvane::platform
