/*
 * Returns the program's arguments as strings. On Windows the wide command line is split and each
 * argument converted to UTF-8, with a copy of argv if the split fails; elsewhere argv is copied
 * directly.
 */
#include "platform/command_line.h"

#ifdef _WIN32

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>

namespace morvane::platform {
namespace {

// CommandLineToArgvW returns the pointers and their strings in one block, so a single LocalFree
// releases everything.
struct LocalFreeDeleter {
    void operator()(LPWSTR* arguments) const { ::LocalFree(arguments); }
};

// A lone surrogate, which no UTF-8 can hold, becomes U+FFFD rather than a failure.
std::string utf8_of(const wchar_t* wide) {
    // With length -1 the count includes the terminator: "é" needs 3 bytes and is cut to 2 below. A
    // result of 0 means failure and 1 an empty argument.
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1) return {};
    std::string text(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), needed, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(needed) - 1);
    return text;
}

}  // namespace

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_of(wide.get()[i]));
    return arguments;
}

}  // namespace morvane::platform

#else

namespace morvane::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

}  // namespace morvane::platform

#endif
