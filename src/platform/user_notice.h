#pragma once
// Telling the person at the desktop something outside of any window of ours.

#include <cstdint>
#include <string>

namespace morvane::platform {

enum class NoticeKind { Error, Information };

/// Shows `text` in the system's own message box titled `title` and waits until it is
/// dismissed. False where the system has no such box without a toolkit (POSIX desktops),
/// so the caller shows its own.
bool show_system_message_box(const std::string& title, const std::string& text, NoticeKind kind);

/// Lets the process `pid` bring its window to the front, which Windows otherwise refuses
/// a program the user is not working in. A no-op elsewhere.
void allow_window_to_front(std::int64_t pid);

}  // namespace morvane::platform
