#pragma once
// The console of a window program. On Windows the program is built as a window program,
// so that no console opens beside its window; started from a console (for --batch or
// --help), it has no standard streams of its own until it joins that console.

namespace morvane::platform {

/// Connects standard input, output and error that lead nowhere to the console of the
/// program that started this one, if it has one. Streams that already lead somewhere
/// (a file, a pipe) are left as they are. While joined, the console shows what the program
/// writes as UTF-8 (restore_console_output puts its own code page back). A no-op where
/// every program has its streams.
void attach_parent_console();

/// Gives the console the output code page it had before attach_parent_console; the program
/// calls it as it ends, since the console outlives it. Safe to call more than once.
void restore_console_output();

/// Whether nobody would read a message written to standard error: no console or terminal
/// is attached and the stream leads to no file or pipe (a window program started from
/// the desktop). Such a message needs a message box.
bool messages_need_a_box();

}  // namespace morvane::platform
