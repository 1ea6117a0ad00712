// A user's session in the window against the simulator in real Chromium.

#include <gtest/gtest.h>

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <sstream>

#include "browser/sim/sim_process.h"
#include "support/test_support.h"
#include "ui/main_window.h"
#include "unit/ui/window_fixture.h"

namespace morvane::ui {
namespace {

using test::wait_until;
using test::WindowFixture;

/// Processes whose command line names `text` (the browsers started on this runtime root).
int processes_naming(const std::string& text) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream file(entry.path() / "cmdline");
        std::stringstream command_line;
        command_line << file.rdbuf();
        if (command_line.str().find(text) != std::string::npos) ++count;
    }
    return count;
}

void configure_for_simulator(AppConfig& config, const morvane::test::SimProcess& sim) {
    config.chatgpt_url = sim.base_url();
    config.browser_type = "chromium";
    config.browser_executable_path = test_support::chromium_executable().string();
    config.batch_task_interval_seconds = 0;
    config.new_chat_timeout_seconds = 15;
    config.prompt_input_timeout_seconds = 15;
    config.max_generation_wait_seconds = 120;
    config.download_timeout_seconds = 60;
    config.generation_image_poll_interval_seconds = 0.5;
    config.generation_completion_grace_seconds = 0.5;
    config.image_stable_check_interval_seconds = 0.25;
    config.download_poll_interval_seconds = 0.1;
    config.dom_stable_seconds = 0.5;
    config.save();
}

TEST(WindowE2eTest, OpensTheBrowserSeesTheLoginAndTheWindowClosesItOnExit) {
    morvane::test::SimProcess sim;
    WindowFixture fixture({"first.jpg", "second.png", "third.jpg"});
    configure_for_simulator(fixture.config(), sim);
    MainWindow& window = fixture.window(MainWindow::WorkerThread::Start);

    fixture.click("open_browser");
    // The open command checks the login too; the simulator's page is logged in.
    ASSERT_TRUE(wait_until([&] { return fixture.enabled("full_start"); }, 60000))
        << "stage: " << fixture.field("current_stage").toStdString()
        << " error: " << fixture.field("last_error").toStdString();
    EXPECT_TRUE(fixture.enabled("close_browser"));
    EXPECT_TRUE(fixture.enabled("check_login"));
    EXPECT_FALSE(fixture.enabled("open_browser"));
    EXPECT_FALSE(fixture.enabled("browser_type"));
    const std::string runtime_root = fixture.root().string();
    EXPECT_GT(processes_naming(runtime_root), 0);

    fixture.click("check_login");
    ASSERT_TRUE(wait_until([&] { return fixture.field("current_stage") == "로그인 완료"; }, 30000))
        << fixture.field("current_stage").toStdString();

    fixture.click("exit");
    EXPECT_TRUE(window.isVisible()) << "the window waits for the worker";
    EXPECT_FALSE(window.isEnabled());
    ASSERT_TRUE(wait_until([&] { return !window.isVisible(); }, 60000));
    EXPECT_TRUE(window.worker().wait(30000));
    EXPECT_TRUE(wait_until([&] { return processes_naming(runtime_root) == 0; }, 15000));
}

}  // namespace
}  // namespace morvane::ui
