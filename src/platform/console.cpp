#include "platform/console.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <iostream>

namespace morvane::platform {
namespace {

bool leads_somewhere(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Reopens a C stream on the console device; the C++ streams write through the C ones.
void reopen(std::FILE* stream, const char* device, const char* mode, std::ios& cxx_stream) {
    if (std::freopen(device, mode, stream) != nullptr) cxx_stream.clear();
}

}  // namespace

void attach_parent_console() {
    const bool has_input = leads_somewhere(STD_INPUT_HANDLE);
    const bool has_output = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool has_error = leads_somewhere(STD_ERROR_HANDLE);
    if (has_input && has_output && has_error) return;
    // Fails when the parent has no console (started from Explorer): nothing to join.
    if (::AttachConsole(ATTACH_PARENT_PROCESS) == 0) return;
    if (!has_input) reopen(stdin, "CONIN$", "r", std::cin);
    if (!has_output) reopen(stdout, "CONOUT$", "w", std::cout);
    if (!has_error) reopen(stderr, "CONOUT$", "w", std::cerr);
}

}  // namespace morvane::platform

#else

namespace morvane::platform {

void attach_parent_console() {}

}  // namespace morvane::platform

#endif
