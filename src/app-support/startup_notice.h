#pragma once
// The words a person reads when the program does not start: what went wrong, in which file
// and where, and what to do, in Korean (the log keeps the English line).

#include <filesystem>
#include <optional>
#include <string>

#include "app-support/startup.h"

namespace morvane::startup {

struct Notice {
    std::string title;
    std::string text;
};

/// The message box for a start-up failure; `log_file` is where it was logged, if anywhere.
Notice start_up_failure_notice(const StartupError& failure,
                               const std::optional<std::filesystem::path>& log_file);

/// The message box for a command line that cannot be understood.
Notice bad_options_notice(const std::string& problem);

/// The one line for a start beside the window that holds `runtime_root`, which came to the front.
std::string window_in_front_line(const std::filesystem::path& runtime_root);
Notice window_in_front_notice(const std::filesystem::path& runtime_root);

}  // namespace morvane::startup
