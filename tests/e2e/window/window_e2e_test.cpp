// A user's session in the window against the simulator in real Chromium: open
// the browser, see the login confirmed, run every photograph with "전체 시작",
// then close the window while a photograph runs.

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

constexpr int BATCH_TIMEOUT_MS = 240000;
const char* const SCREENSHOT_NAME = "window_batch.png";

/// Where the mid-batch screenshot is kept: the build folder's test area.
std::filesystem::path artifact_dir() {
    return std::filesystem::path(MORVANE_BINARY_DIR) / "Testing" / "artifacts";
}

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

QString cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item == nullptr ? QString() : item->text();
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

TEST(WindowE2eTest, RunsEveryPhotographFromTheWindowAndClosesCleanlyDuringOne) {
    morvane::test::SimProcess sim;
    WindowFixture fixture({"first.jpg", "second.png", "third.jpg"});
    configure_for_simulator(fixture.config(), sim);
    MainWindow& window = fixture.window(MainWindow::WorkerThread::Start);
    auto* table = window.findChild<QTableWidget*>("file_table");

    fixture.click("open_browser");
    ASSERT_TRUE(wait_until([&] { return fixture.enabled("full_start"); }, 60000))
        << "stage: " << fixture.field("current_stage").toStdString()
        << " error: " << fixture.field("last_error").toStdString();
    EXPECT_TRUE(fixture.enabled("close_browser"));
    EXPECT_FALSE(fixture.enabled("open_browser"));

    fixture.click("full_start");
    ASSERT_TRUE(wait_until([&] { return cell(table, 0, 2) == "SUCCESS"; }, BATCH_TIMEOUT_MS))
        << fixture.field("last_error").toStdString();
    // A look at what the user sees while the batch goes on.
    std::filesystem::create_directories(artifact_dir());
    const QString screenshot = QString::fromStdString((artifact_dir() / SCREENSHOT_NAME).string());
    EXPECT_TRUE(window.grab().save(screenshot)) << screenshot.toStdString();
    std::cout << "[ window screenshot ] " << screenshot.toStdString() << std::endl;

    ASSERT_TRUE(wait_until(
        [&] {
            return cell(table, 2, 2) == "SUCCESS" && !window.run().batch_active() &&
                   !window.run().photograph_running();
        },
        BATCH_TIMEOUT_MS))
        << fixture.field("last_error").toStdString();
    for (int row = 0; row < 3; ++row) {
        const QString source = cell(table, row, 1);
        EXPECT_EQ(cell(table, row, 2), "SUCCESS") << row;
        EXPECT_TRUE(cell(table, row, 4).startsWith(QFileInfo(source).completeBaseName() + "_result")) << row;
        EXPECT_TRUE(std::filesystem::exists(fixture.config().output_dir / cell(table, row, 4).toStdString()))
            << row;
        EXPECT_FALSE(cell(table, row, 6).isEmpty()) << row;
    }
    EXPECT_EQ(fixture.field("success_count"), "3");
    EXPECT_EQ(fixture.field("pending_count"), "0");
    EXPECT_EQ(fixture.field("failed_count"), "0");

    // A fourth photograph; closing the window while it runs stops it and the browser.
    test::write_photo(fixture.input_dir() / "fourth.jpg", 40);
    fixture.click("photo_refresh");
    ASSERT_TRUE(wait_until([&] { return table->rowCount() == 1 && fixture.enabled("full_start"); }));
    fixture.click("full_start");
    ASSERT_TRUE(wait_until([&] { return fixture.field("current_stage") == "사진 생성 중"; }, 60000))
        << fixture.field("current_stage").toStdString();
    const std::string runtime_root = fixture.root().string();
    EXPECT_GT(processes_naming(runtime_root), 0);

    window.close();
    EXPECT_TRUE(window.isVisible()) << "the window waits for the worker";
    EXPECT_FALSE(window.isEnabled());
    ASSERT_TRUE(wait_until([&] { return !window.isVisible(); }, 60000));
    EXPECT_TRUE(window.worker().wait(30000));
    EXPECT_TRUE(wait_until([&] { return processes_naming(runtime_root) == 0; }, 15000));
    EXPECT_TRUE(std::filesystem::exists(fixture.input_dir() / "fourth.jpg")) << "a stopped photograph stays";
}

}  // namespace
}  // namespace morvane::ui
