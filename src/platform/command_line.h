#pragma once
// The program's own arguments, as text that holds every letter.

#include <string>
#include <vector>

namespace morvane::platform {

/// The arguments the program was started with as UTF-8, the program name first. On
/// Windows they come from the wide command line: `argv` holds them in the ANSI code page,
/// which has no room for letters outside it (Korean ones under an English code page) and
/// which is no UTF-8 under any. Elsewhere they are `argv` as given.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace morvane::platform
