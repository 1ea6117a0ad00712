#include "platform/termination.h"

#ifdef _WIN32

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

namespace morvane::platform {
namespace {

std::atomic<int> requests{0};

BOOL WINAPI record_request(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            requests.fetch_add(1);
            // For a closing console the system ends the process when this returns: give the
            // main thread its few seconds to stop the photograph and close the browser.
            if (event == CTRL_CLOSE_EVENT) Sleep(5000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void install_termination_handler() {
    SetConsoleCtrlHandler(record_request, TRUE);
}

int termination_requests() {
    return requests.load();
}

bool stdout_is_terminal() {
    return _isatty(_fileno(stdout)) != 0;
}

}  // namespace morvane::platform

#endif
