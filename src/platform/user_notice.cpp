/*
 * On Windows, shows a blocking message box and hands the right to take the foreground to another
 * process; elsewhere both functions do nothing and the box reports false.
 */
#include "platform/user_notice.h"

#ifdef _WIN32

#include <windows.h>

#include "path_text/path_text.h"

namespace morvane::platform {

bool show_system_message_box(const std::string& title, const std::string& text, NoticeKind kind) {
    const std::wstring wide_title = path_text::from_utf8(title).wstring();
    const std::wstring wide_text = path_text::from_utf8(text).wstring();
    const UINT icon = kind == NoticeKind::Error ? MB_ICONERROR : MB_ICONINFORMATION;
    ::MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | icon | MB_SETFOREGROUND);
    return true;
}

void allow_window_to_front(std::int64_t pid) {
    // Without the range check the cast would wrap: -1 would become ASFW_ANY, which lets every
    // process come to the front.
    if (pid > 0 && pid <= static_cast<std::int64_t>(MAXDWORD))
        ::AllowSetForegroundWindow(static_cast<DWORD>(pid));
}

}  // namespace morvane::platform

#else

namespace morvane::platform {

bool show_system_message_box(const std::string&, const std::string&, NoticeKind) {
    return false;
}

void allow_window_to_front(std::int64_t) {}

}  // namespace morvane::platform

#endif
