// Entry point: the start-up order, then the headless batch or the window.

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app-support/app_icon.h"
#include "app-support/startup.h"
#include "app-support/startup_notice.h"
#include "app-support/window_call.h"
#include "config/runtime_paths.h"
#include "database/database.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/program_end.h"
#include "ui/desktop_notice.h"
#include "ui/main_window.h"
#include "worker/default_prompt.h"
#include "worker/headless_batch.h"
#include "worker/redo_jobs.h"

namespace {

using namespace morvane;

constexpr int START_UP_FAILED = 1;
// How long a later start waits for the running window to answer.
constexpr std::chrono::milliseconds WINDOW_CALL_TIMEOUT{3000};

// Standard error always gets the line; a message box the notice too when nobody reads
// standard error (a window program started from the desktop), never in batch mode.
void tell_user(const std::string& line, const startup::Notice& notice, platform::NoticeKind kind, bool batch,
               std::ostream& stream = std::cerr) {
    stream << line << "\n";
    stream.flush();
    if (!batch && platform::messages_need_a_box()) ui::show_message_box(notice.title, notice.text, kind);
}

int report_start_up_failure(const startup::StartupError& failure, bool batch) {
    const auto log_file = startup::log_start_up_failure(failure.what());
    tell_user(std::string("Morvane could not start: ") + failure.what(),
              startup::start_up_failure_notice(failure, log_file), platform::NoticeKind::Error, batch);
    return START_UP_FAILED;
}

// A window start beside the window that holds the runtime root brings that one to the front.
int meet_running_window(const startup::AlreadyRunningError& failure, bool batch) {
    if (batch || !startup::ask_window_to_front(failure.holder(), WINDOW_CALL_TIMEOUT)) {
        return report_start_up_failure(failure, batch);
    }
    tell_user(startup::window_in_front_line(failure.file()), startup::window_in_front_notice(failure.file()),
              platform::NoticeKind::Information, batch, std::cout);
    return 0;
}

[[noreturn]] void end_on_unexpected_failure() {
    std::string what = "an unknown failure";
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& known) {
            what = known.what();
        } catch (...) {  // the process boundary: anything may arrive here
        }
    }
    std::cerr << "Morvane stopped on an unexpected error: " << what << std::endl;
    std::fflush(nullptr);
    platform::restore_console_output();
    std::_Exit(START_UP_FAILED);
}

int run_window(startup::StartedUp& started, std::vector<std::string>& toolkit_options) {
    // The toolkit reads its own options (for example "-platform offscreen") from what is left.
    std::vector<char*> toolkit_arguments;
    for (std::string& argument : toolkit_options) toolkit_arguments.push_back(argument.data());
    int toolkit_argc = static_cast<int>(toolkit_arguments.size());
    toolkit_arguments.push_back(nullptr);
    QApplication application(toolkit_argc, toolkit_arguments.data());
    application.setWindowIcon(application_icon());
    ui::MainWindow window(started.config);
    startup::WindowCallListener window_call;
    QObject::connect(&window_call, &startup::WindowCallListener::frontRequested, &window,
                     [&window] { ui::bring_to_front(window); });
    window_call.listen(started.instance_lock);
    window.show();
    return application.exec();
}

int run_program(int argc, char** argv) {
    const std::vector<std::string> arguments = platform::command_line_arguments(argc, argv);
    const std::string program = arguments.empty() ? "morvane" : arguments.front();
    const bool batch_asked = std::find(arguments.begin(), arguments.end(), "--batch") != arguments.end();
    startup::CommandLine command_line;
    try {
        command_line = startup::parse_command_line(arguments);
    } catch (const startup::UsageError& failure) {
        tell_user(program + ": " + failure.what() + " (see --help)",
                  startup::bad_options_notice(failure.what()), platform::NoticeKind::Error, batch_asked);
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
    std::optional<startup::StartedUp> started;
    try {
        started.emplace(startup::start_up());
    } catch (const startup::AlreadyRunningError& failure) {
        return meet_running_window(failure, command_line.batch);
    } catch (const startup::StartupError& failure) {
        return report_start_up_failure(failure, command_line.batch);
    } catch (const std::exception& failure) {
        return report_start_up_failure(
            startup::StartupError(failure.what(), startup::StartupProblem::Unexpected), command_line.batch);
    }
    if (command_line.batch && !command_line.redo_names.empty()) {
        try {
            const Database database(paths::database_path());
            if (const int status = redo_before_batch(database, redo_folders(started->config),
                                                     command_line.redo_names, std::cerr))
                return status;
        } catch (const std::exception& failure) {
            std::cerr << "error: --redo: " << failure.what() << "\n";
            return START_UP_FAILED;
        }
    }
    if (command_line.batch) {
        QCoreApplication application(argc, argv);
        return run_headless_batch(started->config, paths::runtime_root(), batch, std::cout, std::cerr);
    }
    return run_window(*started, command_line.remaining);
}

}  // namespace

int main(int argc, char** argv) {
    morvane::platform::attach_parent_console();
    // An exception nobody caught, on any thread, ends the program with the start-up failure's
    // status, never with the runtime's abort, whose status (3 on Windows) reads as a failed photograph.
    std::set_terminate(end_on_unexpected_failure);
    // Every object of the run is gone here, the window's and the batch's threads too.
    morvane::platform::end_program(run_program(argc, argv));
}
