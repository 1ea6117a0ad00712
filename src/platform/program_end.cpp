/*
 * Flushes the C++ streams and then C's buffers by hand, because TerminateProcess on Windows runs
 * no exit handlers that would do it later.
 */
#include "platform/program_end.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/console.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvane::platform {

void end_program(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    restore_console_output();
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
#endif
    std::exit(code);
}

}  // namespace morvane::platform
