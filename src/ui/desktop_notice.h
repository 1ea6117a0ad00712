#pragma once
// What the person at the desktop sees outside of the window's own fields: a message box
// before any window exists, and the window brought to the front.

#include <QWidget>
#include <string>

#include "platform/user_notice.h"

namespace morvane::ui {

/// Shows `text` in a message box titled `title` and waits until it is dismissed: the system's
/// own box where there is one, else the toolkit's, for which an application object is made
/// when there is none yet. Shows nothing where no desktop can be reached.
void show_message_box(const std::string& title, const std::string& text, platform::NoticeKind kind);

/// Shows `window` again if it was minimised or hidden and puts it in front of the others.
void bring_to_front(QWidget& window);

}  // namespace morvane::ui
