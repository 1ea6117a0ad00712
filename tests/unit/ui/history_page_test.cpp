// The "작업 기록" page over a database of generated jobs: newest first a page at a time,
// its filters and search done by the database, local times, codes with their summaries,
// rows whose files have gone, and "다시 생성" on the finished rows only.

#include "ui/history_page.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "config/runtime_paths.h"
#include "error_detector/error_codes.h"
#include "history_rows.h"
#include "path_text/path_text.h"
#include "support/native_path.h"
#include "ui/elided_label.h"
#include "ui/preview_pane.h"
#include "window_fixture.h"

namespace morvane::ui {
namespace {

namespace fs = std::filesystem;
using test::GeneratedJob;
using test::wait_until;

// Each test gets its own folder tree and database. The member order matters: the root path is
// built from the temporary folder, and the page, declared last, is destroyed first, before its
// files are removed.
class HistoryPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root_dir.isValid());
        fs::create_directories(completed());
        fs::create_directories(root / "output");
    }

    fs::path completed() const { return root / "completed"; }
    fs::path database() const { return root / "data" / "morvane.db"; }

    // Fills the database before the page is built, so the page finds the jobs on its first read.
    // It is shown at a fixed size because scrolling and mouse clicks need a laid-out view. Later
    // jobs get higher ids, so the last one in the list is row 0.
    HistoryPage& page(const std::vector<GeneratedJob>& jobs) {
        test::insert_jobs(database(), root, jobs);
        shown = std::make_unique<HistoryPage>(Database(database()), completed());
        shown->resize(1200, 700);
        shown->show();
        return *shown;
    }

    QString cell(int row, int column) const { return shown->model().index(row, column).data().toString(); }
    QStringList names() const {
        QStringList listed;
        // Sees only the rows loaded so far, which can be fewer than the model's total.
        for (int row = 0; row < shown->model().rowCount(); ++row)
            listed << cell(row, HistoryModel::SOURCE_NAME);
        return listed;
    }
    QString message() const { return shown->findChild<ElidedLabel*>("history_message")->text(); }

    QTemporaryDir root_dir;
    fs::path root = morvane::test::native_path(root_dir.path());
    std::unique_ptr<HistoryPage> shown;
};

TEST_F(HistoryPageTest, ListsEveryJobNewestFirstAPageAtATimeAsTheViewScrolls) {
    std::vector<GeneratedJob> jobs;
    // 250 jobs are more than one page, so the first read must stop at PAGE_SIZE while the total
    // already counts them all.
    for (int index = 1; index <= 250; ++index)
        jobs.push_back({.name = "photo_" + std::to_string(index) + ".jpg"});
    HistoryPage& history = page(jobs);
    HistoryModel& model = history.model();

    EXPECT_EQ(model.total(), 250);
    ASSERT_EQ(model.rowCount(), HistoryModel::PAGE_SIZE);
    EXPECT_EQ(cell(0, HistoryModel::SOURCE_NAME), "photo_250.jpg");
    EXPECT_EQ(message(), "작업 250건");

    // The view asks for the next page when it reaches the end of the rows it has.
    for (int turn = 0; turn < 10 && model.canFetchMore(); ++turn) {
        history.table()->scrollToBottom();
        QTest::qWait(20);
    }
    ASSERT_EQ(model.rowCount(), 250);
    EXPECT_FALSE(model.canFetchMore());
    // The ids must fall strictly from row to row, so a job repeated or out of order where two
    // pages meet is caught.
    for (int row = 1; row < model.rowCount(); ++row) {
        ASSERT_GT(model.job(row - 1).id, model.job(row).id) << "row " << row;
    }
    EXPECT_EQ(cell(249, HistoryModel::SOURCE_NAME), "photo_1.jpg");
}

TEST_F(HistoryPageTest, FiltersByStatusAndFindsNamesAsWritten) {
    // One job for each kind of status. They are inserted oldest first, so the expected lists run
    // the other way round.
    page({{.name = "a_beach.jpg", .status = "SUCCESS"},
          {.name = "b%sale.png", .status = "FAILED", .code = "DOWNLOAD_FILE_NOT_FOUND"},
          {.name = "IMG_0001.JPG", .status = "STOPPED", .code = "USER_CANCELLED"},
          {.name = "가족 사진.jpg", .status = "PENDING"},
          {.name = "c.webp", .status = "RETRY_WAIT"},
          {.name = "d.jpg", .status = "GENERATING"}});
    // Waiting covers both PENDING and RETRY_WAIT, while the GENERATING job appears only under All.
    // The searches ignore case ("img" finds IMG_0001.JPG) and blanks around the text. As a LIKE
    // wildcard, "%" would match all six names and not just the one that contains it.
    const struct {
        HistoryStatus filter;
        QString search;
        QStringList expected;
    } cases[] = {
        {HistoryStatus::All,
         "",
         {"d.jpg", "c.webp", "가족 사진.jpg", "IMG_0001.JPG", "b%sale.png", "a_beach.jpg"}},
        {HistoryStatus::Success, "", {"a_beach.jpg"}},
        {HistoryStatus::Failed, "", {"b%sale.png"}},
        {HistoryStatus::Stopped, "", {"IMG_0001.JPG"}},
        {HistoryStatus::Waiting, "", {"c.webp", "가족 사진.jpg"}},
        // Wildcards of the query language are letters like any other.
        {HistoryStatus::All, "%", {"b%sale.png"}},
        {HistoryStatus::All, "_", {"IMG_0001.JPG", "a_beach.jpg"}},
        {HistoryStatus::All, "img", {"IMG_0001.JPG"}},
        {HistoryStatus::All, " 가족 ", {"가족 사진.jpg"}},
        {HistoryStatus::All, "'; DROP TABLE jobs; --", {}},
        {HistoryStatus::Success, "가족", {}},
    };
    for (const auto& one : cases) {
        shown->set_filter(one.filter, one.search);
        EXPECT_EQ(names(), one.expected)
            << history_status_label(one.filter).toStdString() << " \"" << one.search.toStdString() << '"';
        // The total follows the filter too, so the count of jobs does not go on showing the whole
        // table.
        EXPECT_EQ(shown->model().total(), one.expected.size());
    }
}

TEST_F(HistoryPageTest, TypingSearchesOnceTheTypingPauses) {
    HistoryPage& history = page({{.name = "alpha.jpg"}, {.name = "beta.jpg"}});
    auto* search = history.findChild<QLineEdit*>("history_search");
    QTest::keyClicks(search, "alp");
    // No time is given to the event loop between the last key and this check, so the full list
    // must still be there. The filtered list is then awaited, since it comes after a delay.
    EXPECT_EQ(names().size(), 2) << "searched before the typing paused";
    EXPECT_TRUE(wait_until([&] { return names() == QStringList{"alpha.jpg"}; }));
}

TEST_F(HistoryPageTest, ShowsLocalTimesTheCodeWithItsSummaryAndTheResultName) {
    const fs::path result = root / "output" / "a_result.png";
    // The end time has two sources: the success shows its completed_at, and the failure, which has
    // none set here, shows its updated_at. The job that never started shows neither time.
    page({{.name = "a.jpg",
           .status = "SUCCESS",
           .attempts = 2,
           .started_at = "2027-01-03T03:37:09+00:00",
           .completed_at = "2027-01-03T03:41:52+00:00",
           .result_path = result},
          {.name = "b.jpg",
           .status = "FAILED",
           .attempts = 3,
           .started_at = "2027-01-03T04:00:00+00:00",
           .updated_at = "2027-01-03T04:02:30+00:00",
           .code = "DOWNLOAD_FILE_NOT_FOUND"},
          {.name = "c.jpg", .status = "PENDING", .attempts = 0, .started_at = std::nullopt}});
    // Converts the stored UTC time in the test as well, so the expected text is right in whatever
    // time zone the test runs.
    const auto local = [](const char* iso) {
        return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate)
            .toLocalTime()
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    // Taken from the program's own table, so rewording a summary does not break this test.
    const QString summary = QString::fromUtf8(korean_code_summary("DOWNLOAD_FILE_NOT_FOUND").value().data());
    const struct {
        int row;
        QStringList cells;  // status, code, attempts, start, end, result
    } rows[] = {
        {2,
         {"SUCCESS", "", "2", local("2027-01-03T03:37:09+00:00"), local("2027-01-03T03:41:52+00:00"),
          "a_result.png"}},
        {1,
         {"FAILED", "DOWNLOAD_FILE_NOT_FOUND · " + summary, "3", local("2027-01-03T04:00:00+00:00"),
          local("2027-01-03T04:02:30+00:00"), ""}},
        {0, {"PENDING", "", "0", "", "", ""}},
    };
    // Row numbers run against the order of insertion: a.jpg went in first and is row 2, c.jpg went
    // in last and is row 0.
    for (const auto& one : rows) {
        QStringList shown_cells;
        for (const int column :
             {HistoryModel::STATUS, HistoryModel::CODE, HistoryModel::ATTEMPTS, HistoryModel::STARTED_AT,
              HistoryModel::ENDED_AT, HistoryModel::RESULT_NAME}) {
            shown_cells << cell(one.row, column);
        }
        EXPECT_EQ(shown_cells, one.cells) << "row " << one.row;
    }
}

TEST_F(HistoryPageTest, ARowWhoseFilesAreGoneStaysListedShowsNoImagesAndOpensNothing) {
    // One photograph moved to the completed folder with its result beside; one moved there
    // under a numbered name; one whose files were deleted; one whose name in the completed
    // folder now belongs to another photograph.
    test::write_photo(completed() / "kept.jpg", 1);
    const fs::path kept_result = root / "output" / "kept_result.png";
    test::write_photo(kept_result, 2);
    test::write_photo(completed() / "other.jpg", 3);
    test::write_photo(completed() / "twin_001.jpg", 4);
    const auto size_of = [](const fs::path& file) { return static_cast<std::int64_t>(fs::file_size(file)); };
    // The size recorded with a job tells whether the file now under its name is still its
    // photograph. The size of other.jpg is recorded one byte too large, so the file of that name
    // must not be taken for it.
    HistoryPage& history = page({
        {.name = "kept.jpg", .result_path = kept_result, .size = size_of(completed() / "kept.jpg")},
        {.name = "twin.jpg",
         .size = size_of(completed() / "twin_001.jpg"),
         .moved_to = completed() / "twin_001.jpg"},
        {.name = "gone.jpg", .result_path = root / "output" / "gone_result.png"},
        {.name = "other.jpg", .size = size_of(completed() / "other.jpg") + 1},
    });
    std::vector<fs::path> opened;
    // Stands in for the desktop and records each file, so the test can also prove that nothing was
    // opened.
    history.set_opener([&](const fs::path& file) {
        opened.push_back(file);
        return true;
    });
    HistoryModel& model = history.model();
    ASSERT_EQ(names(), QStringList({"other.jpg", "gone.jpg", "twin.jpg", "kept.jpg"}));

    // kept.jpg is found under its own name in the completed folder, twin.jpg under the numbered
    // name it was moved to.
    EXPECT_EQ(model.source_file(3), completed() / "kept.jpg");
    EXPECT_EQ(model.source_file(2), completed() / "twin_001.jpg");
    // Thumbnails are not there at once, so the test waits for them instead of reading the cell a
    // single time.
    for (const int row : {2, 3}) {
        EXPECT_TRUE(wait_until([&] {
            return !model.index(row, HistoryModel::THUMBNAIL).data(Qt::DecorationRole).isNull();
        })) << "row "
            << row;
    }
    // Both rows end with an empty path and the same tooltip, but for different reasons: gone.jpg
    // has no file, and other.jpg has a file of the wrong size.
    for (const int row : {0, 1}) {
        EXPECT_EQ(model.source_file(row), fs::path()) << "row " << row;
        EXPECT_TRUE(model.index(row, HistoryModel::THUMBNAIL).data(Qt::DecorationRole).isNull());
        EXPECT_EQ(model.index(row, HistoryModel::THUMBNAIL).data(Qt::ToolTipRole).toString(),
                  "원본 사진이 없습니다");
    }

    // A real double click follows a first click, which selects the row, so the preview and the
    // opening are both exercised.
    const auto double_click = [&](int row) {
        const QRect cell = history.table()->visualRect(model.index(row, HistoryModel::SOURCE_NAME));
        QTest::mouseClick(history.table()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(history.table()->viewport(), Qt::LeftButton, {}, cell.center());
    };
    // The result path is recorded but its file is gone, so the page says so and the opener is
    // never called.
    double_click(1);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(message(), "결과 파일이 없습니다 (옮겨졌거나 지워졌습니다)");
    EXPECT_EQ(history.preview()->source_label()->text(), "선택한 사진 없음");
    EXPECT_EQ(history.preview()->result_label()->text(), "결과 없음");

    double_click(3);
    // The double click was on the name of the source, yet the file opened is the result.
    EXPECT_EQ(opened, std::vector<fs::path>{kept_result});
    // The preview pictures also arrive later, so both are awaited.
    EXPECT_TRUE(wait_until([&] {
        return !history.preview()->source_label()->pixmap().isNull() &&
               !history.preview()->result_label()->pixmap().isNull();
    }));
}

TEST_F(HistoryPageTest, RedoTakesTheSelectedFinishedJobsOnly) {
    HistoryPage& history = page({{.name = "done.jpg", .status = "SUCCESS"},
                                 {.name = "failed.jpg", .status = "FAILED"},
                                 {.name = "waiting.jpg", .status = "PENDING"},
                                 {.name = "running.jpg", .status = "GENERATING"}});
    auto* redo = history.findChild<QPushButton*>("history_redo");
    QSignalSpy requested(&history, &HistoryPage::redoRequested);
    QItemSelectionModel* selection = history.table()->selectionModel();
    // Clears first and then adds whole rows, so each call leaves exactly the given rows selected.
    const auto select = [&](std::initializer_list<int> rows) {
        selection->clearSelection();
        for (const int row : rows) {
            selection->select(history.model().index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    };

    // Rows 0 and 1 are the last two inserted, the running and the waiting job.
    select({0, 1});
    EXPECT_FALSE(redo->isEnabled()) << "a waiting or running photograph is not redone";
    // A mixed selection enables the button as soon as it holds a finished job; the unfinished rows
    // are then left out of the request, not refused.
    select({0, 1, 2, 3});
    ASSERT_TRUE(redo->isEnabled());
    redo->click();
    ASSERT_EQ(requested.size(), 1);
    // The signal carries database ids and not row numbers, which would change when jobs are added.
    // They come in row order, failed.jpg before done.jpg.
    const auto ids = requested.at(0).at(0).value<std::vector<std::int64_t>>();
    EXPECT_EQ(ids, (std::vector<std::int64_t>{history.model().job(2).id, history.model().job(3).id}));
}

TEST_F(HistoryPageTest, ADatabaseThatCannotBeReadSaysSoAndListsNothing) {
    // SQLite cannot open a folder as a database, so the read fails. The page must still be built
    // and shown, with the error in its message line and no exception.
    fs::create_directories(database());  // a folder where the file should be
    shown = std::make_unique<HistoryPage>(Database(database()), completed());
    shown->show();
    EXPECT_EQ(shown->model().rowCount(), 0);
    EXPECT_TRUE(message().startsWith("작업 기록을 읽지 못했습니다: ")) << message().toStdString();
}

// In the window: "다시 생성" asks first, keeps the result, and the photograph is listed to
// run again, also when this run had already finished it; a photograph that is gone changes nothing.
TEST(HistoryRedoTest, AsksFirstKeepsTheResultAndListsThePhotographToRunAgain) {
    test::WindowFixture fixture({"other.jpg"});
    const AppConfig& config = fixture.config();
    fs::create_directories(config.completed_dir);
    test::write_photo(config.completed_dir / "done.jpg", 7);
    const fs::path result = config.output_dir / "done_result.png";
    test::write_photo(result, 8);
    // The recorded source path is in the input folder, though done.jpg now lies in the completed
    // folder. Nothing is on disk for gone.jpg. Inserted last, it is row 0, and done.jpg is row 1.
    test::insert_jobs(
        paths::database_path(), fixture.root(),
        {{.name = "done.jpg",
          .source_path = config.input_dir / "done.jpg",
          .result_path = result,
          .content_of = config.completed_dir / "done.jpg"},
         {.name = "gone.jpg", .status = "FAILED", .source_path = config.input_dir / "gone.jpg"}});
    MainWindow& window = fixture.window();
    // Makes the current run regard the photograph as finished, the state that a redo has to set
    // back to PENDING.
    window.run().set_batch_status("done.jpg", "SUCCESS");
    std::vector<QString> asked;
    bool answer = false;
    // Replaces the question to the user. The answer is captured by reference, so changing the
    // variable later changes the next reply.
    window.set_redo_confirmer([&](const QString& question) {
        asked.push_back(question);
        return answer;
    });
    window.findChild<QTabWidget*>()->setCurrentIndex(1);
    auto* history = window.findChild<HistoryPage*>("history_page");
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->model().rowCount(), 2);
    auto* redo = history->findChild<QPushButton*>("history_redo");
    // The fatal check leaves only this lambda, not the test, so the checks after a call still run
    // even if the button was disabled.
    const auto redo_row = [&](int row) {
        history->table()->selectRow(row);
        ASSERT_TRUE(redo->isEnabled());
        redo->click();
    };

    // The first answer is no: the question must have been asked once, and both files must still be
    // where they were.
    redo_row(1);
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_TRUE(asked[0].contains("사진 1장")) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains("보관")) << asked[0].toStdString();
    EXPECT_TRUE(fs::exists(config.completed_dir / "done.jpg")) << "a redo declined changed something";
    EXPECT_TRUE(fs::exists(result));

    answer = true;
    // Accepted, the photograph goes back to the input folder and the old result moves to
    // "previous", so the new result can take its name without overwriting it. The run and the
    // history row must both say PENDING.
    redo_row(1);
    EXPECT_TRUE(fs::exists(config.input_dir / "done.jpg"));
    EXPECT_FALSE(fs::exists(config.completed_dir / "done.jpg"));
    EXPECT_TRUE(fs::exists(config.output_dir / "previous" / "done_result.png"));
    EXPECT_FALSE(fs::exists(result));
    EXPECT_EQ(window.run().batch_status("done.jpg"), "PENDING");
    EXPECT_EQ(history->model().index(1, HistoryModel::STATUS).data().toString(), "PENDING");

    // The photograph that is gone: said so, and nothing changed.
    redo_row(0);
    EXPECT_TRUE(fixture.field("last_error").contains("gone.jpg"))
        << fixture.field("last_error").toStdString();
    EXPECT_EQ(history->model().index(0, HistoryModel::STATUS).data().toString(), "FAILED");
}

}  // namespace
}  // namespace morvane::ui
