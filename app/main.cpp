// Entry point: the start-up order, then (once it exists) the window.

#include <iostream>
#include <string>
#include <vector>

#include "app-support/startup.h"
#include "config/runtime_paths.h"

int main(int argc, char** argv) {
    using namespace morvane;
    const std::vector<std::string> arguments(argv, argv + argc);
    const std::string program = arguments.empty() ? "morvane" : arguments.front();
    startup::CommandLine command_line;
    try {
        command_line = startup::parse_command_line(arguments);
    } catch (const startup::UsageError& failure) {
        std::cerr << program << ": " << failure.what() << "\n" << startup::usage_text(program);
        return 1;
    }
    if (command_line.show_help) {
        std::cout << startup::usage_text(program);
        return 0;
    }
    if (command_line.runtime_root) {
        paths::set_runtime_root(*command_line.runtime_root);
    }
    try {
        [[maybe_unused]] const startup::StartedUp started = startup::start_up();
        // The window takes started.config and command_line.remaining from here.
    } catch (const startup::StartupError& failure) {
        std::cerr << "Morvane could not start: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
