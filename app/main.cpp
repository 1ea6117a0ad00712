// Entry point: the start-up order, then the headless batch or the window.

#include <QApplication>
#include <QCoreApplication>
#include <iostream>
#include <string>
#include <vector>

#include "app-support/app_icon.h"
#include "app-support/startup.h"
#include "config/runtime_paths.h"
#include "platform/console.h"
#include "platform/program_end.h"
#include "ui/main_window.h"
#include "worker/default_prompt.h"
#include "worker/headless_batch.h"

namespace {

int run_program(int argc, char** argv) {
    using namespace morvane;
    const std::vector<std::string> arguments(argv, argv + argc);
    const std::string program = arguments.empty() ? "morvane" : arguments.front();
    startup::CommandLine command_line;
    try {
        command_line = startup::parse_command_line(arguments);
    } catch (const startup::UsageError& failure) {
        std::cerr << program << ": " << failure.what() << " (see --help)\n";
        return BATCH_EXIT_BAD_OPTIONS;
    }
    if (command_line.show_help) {
        std::cout << startup::usage_text(program);
        return 0;
    }
    if (command_line.runtime_root) {
        paths::set_runtime_root(*command_line.runtime_root);
    }
    HeadlessBatchOptions batch{default_prompt(), command_line.retry_failed, command_line.wait_on_usage_limit,
                               command_line.verbose};
    if (command_line.prompt_file) {
        try {
            batch.prompt = read_prompt_file(*command_line.prompt_file);
        } catch (const PromptFileError& failure) {
            std::cerr << program << ": " << failure.what() << "\n";
            return BATCH_EXIT_BAD_OPTIONS;
        }
    }
    try {
        const startup::StartedUp started = startup::start_up();
        if (command_line.batch) {
            QCoreApplication application(argc, argv);
            return run_headless_batch(started.config, paths::runtime_root(), batch, std::cout, std::cerr);
        }
        // The toolkit reads its own options (for example "-platform offscreen") from what is left.
        std::vector<char*> toolkit_arguments;
        for (std::string& argument : command_line.remaining) toolkit_arguments.push_back(argument.data());
        int toolkit_argc = static_cast<int>(toolkit_arguments.size());
        toolkit_arguments.push_back(nullptr);
        QApplication application(toolkit_argc, toolkit_arguments.data());
        application.setWindowIcon(application_icon());
        ui::MainWindow window(started.config);
        window.show();
        return application.exec();
    } catch (const startup::StartupError& failure) {
        std::cerr << "Morvane could not start: " << failure.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    morvane::platform::attach_parent_console();
    // Every object of the run is gone here, the window's and the batch's threads too.
    morvane::platform::end_program(run_program(argc, argv));
}
