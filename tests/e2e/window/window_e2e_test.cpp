// A user's session in the window against the simulator in real Chromium.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <iostream>
#include <sstream>

#include "browser/sim/sim_process.h"
#include "database/database.h"
#include "support/simulator_config.h"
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
    // The error_code form makes an unreadable /proc an empty walk instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        // Entries that are no process have no such file below them and read as empty, so no test
        // for numeric names is needed. "self" leads to the test program, whose own command line
        // does not name a root made at run time.
        std::ifstream file(entry.path() / "cmdline");
        std::stringstream command_line;
        command_line << file.rdbuf();
        if (command_line.str().find(text) != std::string::npos) ++count;
    }
    return count;
}

// Upper bound for one photograph; waits that cover two of them use twice this.
constexpr int PHOTOGRAPH_TIMEOUT_MS = 120000;

/// Where the mid-batch screenshot is kept: the build folder's test area.
std::filesystem::path artifact_dir() {
    return std::filesystem::path(MORVANE_BINARY_DIR) / "Testing" / "artifacts";
}

// A cell not filled yet has no item and reads as empty, so a polling condition simply does not
// match. The columns used here are 1 source, 2 status, 3 attempts, 4 result file name and 7 the
// text printed when a photograph did not succeed.
QString cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item == nullptr ? QString() : item->text();
}

/// Whether the row's photograph has ended, well or not.
bool ended(const QTableWidget* table, int row) {
    // Failure counts as an end too, so a wait stops at once and the status check after it prints
    // the reason, instead of running into the time-out.
    const QString status = cell(table, row, 2);
    return status == "SUCCESS" || status == "FAILED" || status == "STOPPED";
}

/// Opens the browser from the window and waits until a batch may start.
void open_and_log_in(WindowFixture& fixture) {
    // The click only sets the work going; "full_start" becoming enabled is the sign that it is
    // done. A failed assertion returns from this helper alone, so the calling test still runs on.
    fixture.click("open_browser");
    // The open command checks the login too; the simulator's page is logged in.
    ASSERT_TRUE(wait_until([&] { return fixture.enabled("full_start"); }, 60000))
        << "stage: " << fixture.field("current_stage").toStdString()
        << " error: " << fixture.field("last_error").toStdString();
}

// Call it before fixture.window(), so that the window is made with the simulator's address already
// set and saved.
void configure_for_simulator(AppConfig& config, const morvane::test::SimProcess& sim) {
    test_support::use_simulator(config, sim.base_url());
    config.save();
}

TEST(WindowE2eTest, OpensTheBrowserSeesTheLoginAndTheWindowClosesItOnExit) {
    // Declared before the fixture and therefore destroyed after it: the simulator is still there
    // while the window is torn down.
    morvane::test::SimProcess sim;
    WindowFixture fixture({"first.jpg", "second.png", "third.jpg"});
    configure_for_simulator(fixture.config(), sim);
    MainWindow& window = fixture.window(MainWindow::WorkerThread::Start);

    open_and_log_in(fixture);
    EXPECT_TRUE(fixture.enabled("close_browser"));
    EXPECT_TRUE(fixture.enabled("check_login"));
    EXPECT_FALSE(fixture.enabled("open_browser"));
    EXPECT_FALSE(fixture.enabled("browser_type"));
    // The browser's command line holds its profile path, which lies in this root, so the root
    // tells this test's browser from others on the machine.
    const std::string runtime_root = fixture.root().string();
    EXPECT_GT(processes_naming(runtime_root), 0);

    fixture.click("check_login");
    // "로그인 완료" means "login complete".
    ASSERT_TRUE(wait_until([&] { return fixture.field("current_stage") == "로그인 완료"; }, 30000))
        << fixture.field("current_stage").toStdString();

    // Leaving happens in steps, checked in order: the window stays visible but disabled while the
    // worker finishes, then hides, then the thread ends, and last the browser's processes
    // disappear.
    fixture.click("exit");
    EXPECT_TRUE(window.isVisible()) << "the window waits for the worker";
    EXPECT_FALSE(window.isEnabled());
    ASSERT_TRUE(wait_until([&] { return !window.isVisible(); }, 60000));
    EXPECT_TRUE(window.worker().wait(30000));
    EXPECT_TRUE(wait_until([&] { return processes_naming(runtime_root) == 0; }, 15000));
}

TEST(WindowE2eTest, RunsEveryPhotographWithFullStartAndClosesCleanlyDuringOne) {
    // A generation long enough that the window is surely closed while the last photograph waits for it.
    morvane::test::SimProcess::Options slow_generation;
    slow_generation.generation_ms = 4000;
    morvane::test::SimProcess sim(slow_generation);
    WindowFixture fixture({"first.jpg", "second.png", "third.jpg"});
    configure_for_simulator(fixture.config(), sim);
    MainWindow& window = fixture.window(MainWindow::WorkerThread::Start);
    auto* table = window.findChild<QTableWidget*>("file_table");
    open_and_log_in(fixture);

    fixture.click("full_start");
    ASSERT_TRUE(wait_until([&] { return ended(table, 0); }, PHOTOGRAPH_TIMEOUT_MS));
    ASSERT_EQ(cell(table, 0, 2), "SUCCESS") << cell(table, 0, 7).toStdString();
    // What the user sees in the middle of the batch, kept for anyone to look at.
    std::filesystem::create_directories(artifact_dir());
    const QString screenshot = QString::fromStdString((artifact_dir() / "window_batch.png").string());
    EXPECT_TRUE(window.grab().save(screenshot)) << screenshot.toStdString();
    std::cout << "window screenshot: " << screenshot.toStdString() << std::endl;

    // The row's status alone does not show that the run has let go of the photograph, so both are
    // waited for. Two photographs are left at this point, hence the doubled time-out.
    ASSERT_TRUE(wait_until([&] { return ended(table, 2) && !window.run().photograph_running(); },
                           2 * PHOTOGRAPH_TIMEOUT_MS));
    for (int row = 0; row < 3; ++row) {
        const QString source = cell(table, row, 1);
        EXPECT_EQ(cell(table, row, 2), "SUCCESS") << row << ": " << cell(table, row, 7).toStdString();
        // The result is named after its source: "first.jpg" must give a name that starts with
        // "first_result".
        EXPECT_TRUE(cell(table, row, 4).startsWith(QFileInfo(source).completeBaseName() + "_result")) << row;
        EXPECT_TRUE(
            std::filesystem::is_regular_file(fixture.config().output_dir / cell(table, row, 4).toStdString()))
            << row;
        EXPECT_FALSE(cell(table, row, 6).isEmpty()) << row;
    }
    EXPECT_EQ(fixture.field("success_count"), "3");
    EXPECT_EQ(fixture.field("pending_count"), "0");
    EXPECT_EQ(fixture.field("failed_count"), "0");
    // The batch's report, written on its own thread, is one click away.
    ASSERT_TRUE(wait_until([&] { return fixture.enabled("report_open"); }, 30000));
    ASSERT_TRUE(window.latest_report());
    EXPECT_EQ(window.latest_report()->parent_path(), fixture.config().output_dir / "reports");

    // A fourth photograph: closing the window while it runs stops it and the browser.
    test::write_photo(fixture.input_dir() / "fourth.jpg", 40);
    fixture.click("photo_refresh");
    // The three finished photographs have left the list, so from here on row 0 is the fourth one.
    ASSERT_TRUE(wait_until([&] { return table->rowCount() == 1 && fixture.enabled("full_start"); }));
    fixture.click("full_start");
    // "사진 생성 중" means "generating the photograph". Closing only after this stage appears puts the
    // close inside the four-second generation.
    ASSERT_TRUE(wait_until([&] { return fixture.field("current_stage") == "사진 생성 중"; }, 60000))
        << fixture.field("current_stage").toStdString();
    // The row follows the job from its first stage: its status and its attempt.
    EXPECT_TRUE(wait_until([&] { return cell(table, 0, 2) == "GENERATING"; }))
        << cell(table, 0, 2).toStdString();
    EXPECT_EQ(cell(table, 0, 3), "1") << "시도 횟수";
    const std::string runtime_root = fixture.root().string();
    QString asked;
    // Set before close(), which asks the question: the handler answers yes in the user's place and
    // keeps the text for the check below.
    window.set_close_confirmation([&](const QString& question) {
        asked = question;
        return true;
    });
    window.close();
    // "남은 사진 1장" means "1 photograph left"; the one being generated counts as left.
    EXPECT_TRUE(asked.contains("남은 사진 1장")) << asked.toStdString();
    EXPECT_TRUE(window.isVisible()) << "the window waits for the worker";
    ASSERT_TRUE(wait_until([&] { return !window.isVisible(); }, 60000));
    EXPECT_TRUE(window.worker().wait(30000));
    EXPECT_TRUE(wait_until([&] { return processes_naming(runtime_root) == 0; }, 15000));
    EXPECT_TRUE(std::filesystem::exists(fixture.input_dir() / "fourth.jpg")) << "a stopped photograph stays";
    // The window is hidden, not destroyed, as the fixture still holds it, so its table can be read
    // after the close.
    EXPECT_EQ(cell(table, 0, 2), "STOPPED");
    // Its job says why it stopped.
    for (const JobRecord& job : Database(fixture.root() / "data" / "morvane.db").list_jobs()) {
        // The database also holds the jobs of the first three photographs, which succeeded.
        if (job.source_name != "fourth.jpg") continue;
        EXPECT_EQ(job.error_code, "USER_CANCELLED");
        EXPECT_NE(job.error_message.value_or("").find("program was closed"), std::string::npos)
            << job.error_message.value_or("");
    }
    // The batch the close ended has its report too.
    const auto reports = [&] {
        int pages = 0;
        // The first batch's report has already created this folder, so the iterator finds it. Only
        // .html files count as reports.
        for (const auto& entry : std::filesystem::directory_iterator(fixture.config().output_dir / "reports"))
            pages += entry.path().extension() == ".html" ? 1 : 0;
        return pages;
    };
    // Two are expected: one for the batch of three and one for the batch that was cut short. The
    // folder is counted anew at each try.
    EXPECT_TRUE(wait_until([&] { return reports() == 2; }, 30000)) << reports();
}

TEST(WindowE2eTest, AUsageLimitThatLiftsInSecondsCountsDownAndThePhotographThenSucceeds) {
    morvane::test::SimProcess sim;
    WindowFixture fixture({"first.jpg", "second.png"});
    // A short margin keeps the whole wait below ten seconds, which the "00:00:0" checks below
    // depend on.
    fixture.config().usage_limit_resume_margin_seconds = 1;
    // The query string picks the simulator's scenario, so the address is set here instead of
    // through configure_for_simulator.
    test_support::use_simulator(fixture.config(), sim.url("?scenario=usage_limit_lifts_in_seconds"));
    fixture.config().save();
    MainWindow& window = fixture.window(MainWindow::WorkerThread::Start);
    auto* table = window.findChild<QTableWidget*>("file_table");
    open_and_log_in(fixture);

    fixture.click("full_start");
    // The stage says when the photograph goes on; "남은 대기시간" counts down to it.
    ASSERT_TRUE(wait_until([&] { return fixture.field("current_stage").startsWith("사용 한도 해제 대기 ("); },
                           PHOTOGRAPH_TIMEOUT_MS))
        << fixture.field("current_stage").toStdString() << " " << cell(table, 0, 7).toStdString();
    // The full text reads "waiting for the usage limit to lift (starts again at ...)". The time in
    // the middle varies, so only the two ends are compared.
    EXPECT_TRUE(fixture.field("current_stage").endsWith("에 다시 시작)")) << fixture.field("current_stage").toStdString();
    EXPECT_TRUE(fixture.field("remaining_wait").startsWith("00:00:0")) << fixture.field("remaining_wait").toStdString();
    EXPECT_TRUE(fixture.field("batch_estimate").startsWith("사용 한도 해제 대기 00:00:0"))
        << fixture.field("batch_estimate").toStdString();
    // A batch that waits still counts as running: it can be stopped, but no second one can be
    // started.
    EXPECT_TRUE(fixture.enabled("stop"));
    EXPECT_FALSE(fixture.enabled("full_start"));
    // Meeting the limit does not fail the photograph; its row goes back to waiting for its turn.
    EXPECT_EQ(cell(table, 0, 2), "PENDING");

    ASSERT_TRUE(wait_until([&] { return ended(table, 1) && !window.run().batch_active(); },
                           2 * PHOTOGRAPH_TIMEOUT_MS));
    EXPECT_EQ(cell(table, 0, 2), "SUCCESS") << cell(table, 0, 7).toStdString();
    EXPECT_EQ(cell(table, 1, 2), "SUCCESS") << cell(table, 1, 7).toStdString();
    // Exactly one wait: the limit has lifted by the time the second photograph runs, so it does
    // not meet it again.
    EXPECT_EQ(window.run().usage_limit_waits(), 1);
    ASSERT_TRUE(wait_until([&] { return fixture.enabled("report_open"); }, 30000));
}

TEST(WindowE2eTest, ARedoFromThePreviewKeepsTheResultAndTheNextFullStartMakesItAgain) {
    morvane::test::SimProcess sim;
    WindowFixture fixture({"first.jpg", "second.png"});
    configure_for_simulator(fixture.config(), sim);
    MainWindow& window = fixture.window(MainWindow::WorkerThread::Start);
    auto* table = window.findChild<QTableWidget*>("file_table");
    // Counts what reached the simulator, whatever the window shows, so a redo that merely reused
    // the old result would be noticed.
    const auto uploads_of_first = [&] {
        int count = 0;
        // Kept in a variable because the loop refers into it; a temporary would be gone before the
        // first pass.
        const nlohmann::json state = sim.state();
        for (const auto& upload : state.at("uploads"))
            count += upload.at("name").get<std::string>() == "first.jpg" ? 1 : 0;
        return count;
    };
    open_and_log_in(fixture);
    fixture.click("full_start");
    ASSERT_TRUE(wait_until([&] { return ended(table, 1) && !window.run().photograph_running(); },
                           2 * PHOTOGRAPH_TIMEOUT_MS));
    ASSERT_EQ(cell(table, 0, 2), "SUCCESS") << cell(table, 0, 7).toStdString();
    // Noted now, because the redo reads the list again and the row will no longer name this
    // result.
    const std::filesystem::path result = fixture.config().output_dir / cell(table, 0, 4).toStdString();
    ASSERT_TRUE(std::filesystem::is_regular_file(result));
    EXPECT_EQ(uploads_of_first(), 1);

    int asked = 0;
    // Counts the question and answers yes in one expression, as the count is at least 1 after the
    // increment.
    window.set_redo_confirmer([&](const QString&) { return ++asked > 0; });
    table->selectRow(0);
    auto* redo = window.findChild<QWidget*>("preview_pane")->findChild<QPushButton*>("preview_redo");
    // The button follows the selected row, and may need a moment to become enabled after
    // selectRow.
    ASSERT_TRUE(wait_until([&] { return redo->isEnabled(); }));
    // The click is delivered directly and the redo is done when it returns, so the checks below
    // need no waiting.
    QTest::mouseClick(redo, Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(std::filesystem::exists(fixture.input_dir() / "first.jpg"));
    // The earlier result is kept under its own name in "previous", which leaves that name in the
    // output folder to the new one, as checked further down.
    EXPECT_TRUE(std::filesystem::exists(fixture.config().output_dir / "previous" / result.filename()));
    ASSERT_EQ(table->rowCount(), 1) << "the list read again: only the photograph brought back";
    EXPECT_EQ(cell(table, 0, 2), "PENDING");

    ASSERT_TRUE(wait_until([&] { return fixture.enabled("full_start"); }));
    fixture.click("full_start");
    ASSERT_TRUE(wait_until([&] { return ended(table, 0) && !window.run().photograph_running(); },
                           PHOTOGRAPH_TIMEOUT_MS));
    EXPECT_EQ(cell(table, 0, 2), "SUCCESS") << cell(table, 0, 7).toStdString();
    // The redo continues the photograph's count, so the attempt after the first is 2 and not 1
    // again.
    EXPECT_EQ(cell(table, 0, 3), "2") << "the attempts counted on";
    EXPECT_EQ(uploads_of_first(), 2) << "one new upload";
    EXPECT_TRUE(std::filesystem::is_regular_file(result)) << "the new result under the old name";
    // After the second success the source is back among the completed photographs, as it was
    // before the redo.
    EXPECT_TRUE(std::filesystem::exists(fixture.config().completed_dir / "first.jpg"));

    window.close();
    // The window's hiding and the end of its thread are separate events; both are waited for
    // before the fixture is torn down.
    ASSERT_TRUE(wait_until([&] { return !window.isVisible(); }, 60000));
    EXPECT_TRUE(window.worker().wait(30000));
}

}  // namespace
}  // namespace morvane::ui
