// "다시 생성" on the work page: the preview pane's button and the table's menu redo the
// selected rows that succeeded, only while nothing runs.

#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTableWidget>

#include "config/runtime_paths.h"
#include "database/database.h"
#include "file_queue/file_queue.h"
#include "path_text/path_text.h"
#include "window_fixture.h"

namespace morvane::ui {
namespace {

namespace fs = std::filesystem;

// Follows a redo from the selection through the confirmation to the files, the window's statuses
// and the database.
TEST(WorkRedoTest, TheSelectedSuccessesAreRedoneWhileNothingRuns) {
    test::WindowFixture fixture({"a.jpg", "b.jpg", "c.jpg"});
    // Sources stay in the input folder after their success, so the successes are listed.
    fixture.config().move_source_after_success = false;
    const AppConfig& config = fixture.config();
    // Opens the database under the root that the fixture has set, so the fixture must come first.
    // The jobs are stored before fixture.window() builds the window.
    const Database database(paths::database_path());
    database.initialize();
    for (const char* name : {"a.jpg", "b.jpg"}) {
        // concat() adds no separator, so a.jpg becomes a_result.png within the output folder.
        const fs::path result = config.output_dir / (fs::path(name).stem().concat("_result.png"));
        // The result must exist as a real file, because the redo moves it. The letter's code
        // serves as the seed, so the two pictures differ.
        test::write_photo(result, name[0]);
        const std::int64_t id = database.add_job(inspect_image(config.input_dir / name));
        database.start_attempt(id);
        database.complete_job(id, result);
    }
    MainWindow& window = fixture.window();
    // No worker has run in this window, so the statuses of its batch are set by hand to match the
    // database.
    window.run().set_batch_status("a.jpg", "SUCCESS");
    window.run().set_batch_status("b.jpg", "SUCCESS");
    int asked = 0;
    window.set_redo_confirmer([&](const QString& question) {
        ++asked;
        // Two photographs, although three rows are selected by then: c.jpg did not succeed and is
        // not counted.
        EXPECT_TRUE(question.contains("사진 2장")) << question.toStdString();
        return true;
    });
    auto* table = window.findChild<QTableWidget*>("file_table");
    // The work page's pane (the history page has one of its own).
    auto* button = window.findChild<QWidget*>("preview_pane")->findChild<QPushButton*>("preview_redo");
    auto* menu = window.findChild<QAction*>("table_redo");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(menu, nullptr);

    table->selectRow(2);
    EXPECT_FALSE(button->isEnabled()) << "a pending photograph has nothing to redo";
    // One success in the selection is enough; the pending c.jpg does not block the others.
    table->selectAll();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(menu->isEnabled());
    window.run().on_test_started("c.jpg");
    EXPECT_FALSE(button->isEnabled()) << "never while a photograph runs";
    // Ending the run as stopped frees the button again without a new selection, and leaves c.jpg
    // as a row that still has nothing to redo.
    PhotographEnd stopped;
    stopped.source_name = "c.jpg";
    stopped.source_path = path_text::to_qstring(config.input_dir / "c.jpg");
    stopped.status = "STOPPED";
    stopped.code = "USER_CANCELLED";
    window.run().on_photograph_ended(stopped);
    ASSERT_TRUE(button->isEnabled());

    button->click();
    EXPECT_EQ(asked, 1);
    // The old results are moved to the previous folder and not deleted.
    EXPECT_TRUE(fs::exists(config.output_dir / "previous" / "a_result.png"));
    EXPECT_TRUE(fs::exists(config.output_dir / "previous" / "b_result.png"));
    EXPECT_EQ(window.run().batch_status("a.jpg"), "PENDING");
    EXPECT_EQ(window.run().batch_status("b.jpg"), "PENDING");
    // Read through the test's own connection, so the reset must have reached the database. The
    // result path is cleared too, since the file is no longer where it pointed.
    for (const JobRecord& job : database.list_jobs()) {
        EXPECT_EQ(job.status, JobStatus::PENDING);
        EXPECT_FALSE(job.result_path);
    }
}

}  // namespace
}  // namespace morvane::ui
