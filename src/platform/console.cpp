#include "platform/console.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

namespace morvane::platform {
namespace {

// Larger than any line the program writes, so that a line is never split inside a letter.
constexpr std::size_t CONSOLE_BUFFER_BYTES = 64 * 1024;

// The console code page found on joining, 0 while nothing was changed.
UINT joined_console_output_code_page = 0;
bool joined_console = false;

DWORD file_type(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return FILE_TYPE_UNKNOWN;
    return ::GetFileType(handle);
}

bool leads_somewhere(DWORD which) {
    return file_type(which) != FILE_TYPE_UNKNOWN;
}

// Reopens a C stream on the console device; the C++ streams write through the C ones.
void reopen(std::FILE* stream, const char* device, const char* mode, std::ios& cxx_stream) {
    if (std::freopen(device, mode, stream) != nullptr) cxx_stream.clear();
}

// The C runtime's text mode hands a console its own translation of each byte, and an
// unbuffered stream goes out byte by byte, which no console can put letters together
// from: the UTF-8 goes out untouched (a console starts a new line at "\n" by itself), a
// flush (every line, every write to std::cerr) at a time.
void write_whole_bytes(std::FILE* stream) {
    ::_setmode(::_fileno(stream), _O_BINARY);
    std::setvbuf(stream, nullptr, _IOFBF, CONSOLE_BUFFER_BYTES);
}

}  // namespace

void attach_parent_console() {
    const bool has_input = leads_somewhere(STD_INPUT_HANDLE);
    const bool has_output = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool has_error = leads_somewhere(STD_ERROR_HANDLE);
    // Output into a console handed down to us still needs that console for its code page.
    const bool writes_to_a_console =
        file_type(STD_OUTPUT_HANDLE) == FILE_TYPE_CHAR || file_type(STD_ERROR_HANDLE) == FILE_TYPE_CHAR;
    if (has_input && has_output && has_error && !writes_to_a_console) return;
    // Fails when the parent has no console (started from Explorer): nothing to join. Wine
    // hands a window program its parent's console at the start, which refuses a second one.
    if (::AttachConsole(ATTACH_PARENT_PROCESS) == 0 && ::GetLastError() != ERROR_ACCESS_DENIED) return;
    joined_console = true;
    if (!has_input) reopen(stdin, "CONIN$", "r", std::cin);
    if (!has_output) reopen(stdout, "CONOUT$", "w", std::cout);
    if (!has_error) reopen(stderr, "CONOUT$", "w", std::cerr);
    if (file_type(STD_OUTPUT_HANDLE) == FILE_TYPE_CHAR || !has_output) write_whole_bytes(stdout);
    if (file_type(STD_ERROR_HANDLE) == FILE_TYPE_CHAR || !has_error) write_whole_bytes(stderr);
    // Everything the program writes is UTF-8; under the console's own code page (949 in
    // Korea) the Korean letters of a file name would come out garbled.
    const UINT code_page = ::GetConsoleOutputCP();
    if (code_page != 0 && code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != 0) {
        joined_console_output_code_page = code_page;
    }
}

void restore_console_output() {
    if (joined_console_output_code_page == 0) return;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::SetConsoleOutputCP(joined_console_output_code_page);
    joined_console_output_code_page = 0;
}

bool messages_need_a_box() {
    return !joined_console && !leads_somewhere(STD_ERROR_HANDLE);
}

}  // namespace morvane::platform

#else

#include <sys/stat.h>
#include <unistd.h>

namespace morvane::platform {

void attach_parent_console() {}

void restore_console_output() {}

bool messages_need_a_box() {
    if (::isatty(STDIN_FILENO) || ::isatty(STDOUT_FILENO) || ::isatty(STDERR_FILENO)) return false;
    struct stat error_stream {};
    if (::fstat(STDERR_FILENO, &error_stream) != 0) return true;
    // A desktop's launcher leaves standard error on /dev/null or its journal's socket.
    return !S_ISREG(error_stream.st_mode) && !S_ISFIFO(error_stream.st_mode);
}

}  // namespace morvane::platform

#endif
