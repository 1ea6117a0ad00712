// The window as it opens on the screen this test runs on (ctest runs it on several
// screens and scales): it fits the screen, every text fits where it is drawn, nothing is
// drawn over anything else, and no area needs a horizontal scroll bar. A screenshot of
// each is kept under the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <iostream>

#include "config/runtime_paths.h"
#include "history_rows.h"
#include "layout_check.h"
#include "path_text/path_text.h"
#include "ui/main_window.h"
#include "ui/status_group.h"
#include "window_fixture.h"

namespace morvane::ui {
namespace {

using test::WindowFixture;

// Three kinds of name to lay out: a long one with blanks to break at, one without blanks, and a
// short one. The helpers below pick them by index, so the order matters.
const std::vector<std::string> PHOTOS = {
    "2026-12-31 가족 여행 - 해변에서 다 함께 찍은 단체 사진 (최종 보정본).jpg",
    "IMG_20261224_183012.jpg",
    "졸업식.png",
};

/// The screen as a person knows it: its pixels and the desktop's scale.
QString screen_name(const QScreen& screen) {
    // Qt reports the geometry in scaled units, so it is multiplied back to physical pixels:
    // 1280x720 at a ratio of 1.5 gives 1920x1080-scale150. At a ratio of 1 the scale is left out.
    const qreal ratio = screen.devicePixelRatio();
    const QSize pixels = screen.geometry().size() * ratio;
    QString name = QString::number(pixels.width()) + u'x' + QString::number(pixels.height());
    if (!qFuzzyCompare(ratio, 1.0)) name += QStringLiteral("-scale") + QString::number(qRound(ratio * 100));
    return name;
}

std::filesystem::path artifact_dir() {
    return std::filesystem::path(MORVANE_BINARY_DIR) / "Testing" / "artifacts";
}

/// What a window in the middle of a batch shows: long names, times, an error, a wait.
void fill_like_a_batch(MainWindow& window) {
    // No worker runs in these tests, so the ends of photographs are handed to the run directly, as
    // the worker's signals would do it.
    BatchRun& run = window.run();
    const auto name = [](int index) {
        return QString::fromStdString(PHOTOS[static_cast<std::size_t>(index)]);
    };
    const auto end = [](const QString& source, const char* status, const QString& code, const QString& line,
                        const QString& result, int attempts, const char* started, const char* ended) {
        PhotographEnd record;
        record.source_name = source;
        record.status = QString::fromUtf8(status);
        record.code = code;
        record.error_line = line;
        record.result_path = result;
        record.attempt_count = attempts;
        // The times carry an explicit UTC offset, so each one names the same moment in whatever
        // time zone the test runs.
        record.started = QDateTime::fromString(QString::fromUtf8(started), Qt::ISODate);
        record.ended = QDateTime::fromString(QString::fromUtf8(ended), Qt::ISODate);
        return record;
    };
    run.on_photograph_ended(end(name(0), "SUCCESS", {}, {},
                                QStringLiteral("/home/user/Morvane/output/") + name(0) + "_result.png", 1,
                                "2027-01-03T03:37:09+00:00", "2027-01-03T03:41:52+00:00"));
    // The failed photograph brings the hardest text to fit: an error line that ends in a long path
    // with no blank to wrap at.
    run.on_photograph_ended(end(
        name(1), "FAILED", QStringLiteral("DOWNLOAD_FILE_NOT_FOUND"),
        QStringLiteral("DOWNLOAD_FILE_NOT_FOUND: 결과 파일을 다운로드하지 못했습니다. | 오류 자료: "
                       "/home/user/Morvane/logs/errors/20270103_124430_job12_DOWNLOAD_FILE_NOT_FOUND"),
        {}, 2, "2027-01-03T03:42:01+00:00", "2027-01-03T03:44:30+00:00"));
    run.show_error(
        QStringLiteral("DOWNLOAD_FILE_NOT_FOUND: 결과 파일을 다운로드하지 못했습니다. | 오류 자료: "
                       "/home/user/Morvane/logs/errors/20270103_124430_job12_DOWNLOAD_FILE_NOT_FOUND"));
    const StatusGroup* status = window.findChild<StatusGroup*>();
    // Set last, straight on the group, so these long values are what the layout check measures.
    // The stage and the estimate are the widest of them.
    status->set(StatusField::CurrentFile, name(0));
    status->set(StatusField::Stage, QStringLiteral("사용 한도 해제 대기 (12:40에 다시 시작)"));
    status->set(StatusField::MaxWait, QStringLiteral("01:00:00"));
    status->set(StatusField::RemainingWait, QStringLiteral("00:41:12"));
    status->set(
        StatusField::Estimate,
        QStringLiteral(
            "완료 3/10 · 실패 1 · 평균 42초/장 · 남은 시간 약 00:05:10 · 사용 한도 해제 대기 00:41:12"));
}

/// Lets the layouts settle (a word-wrapped label may need a second pass).
void settle(QWidget& window) {
    // A failed ASSERT leaves only this helper, not its caller. Called from SetUp(), it still keeps
    // the test body from running; called from a test, the test goes on but counts as failed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int pass = 0; pass < 5; ++pass) {
        QApplication::processEvents();
        QTest::qWait(20);
    }
}

// The screen's size and scale are part of the name, as in window-1920x1080-scale150-page2.png, so
// runs on different screens do not overwrite each other's pictures. A repeated run on the same
// screen replaces its own.
void save_screenshot(QWidget& window, const QString& suffix) {
    std::filesystem::create_directories(artifact_dir());
    const QString name =
        QStringLiteral("window-") + screen_name(*window.screen()) + suffix + QStringLiteral(".png");
    const std::filesystem::path file = artifact_dir() / path_text::from_qstring(name);
    // grab() renders the widget itself and not the desktop, so the window frame and anything lying
    // over the window are not in the picture.
    ASSERT_TRUE(window.grab().save(path_text::to_qstring(file)));
    std::cout << "screenshot: " << path_text::to_utf8(file) << std::endl;
}

/// A history of a few long-named photographs, one of each end, and a running one.
void fill_history() {
    const std::string long_name = PHOTOS[0];
    // The rows go straight into the database under the current runtime root, so the fixture, which
    // sets that root, must exist first. The pending job has no start time, which covers a row with
    // that value empty.
    test::insert_jobs(
        paths::database_path(), paths::runtime_root(),
        {{.name = long_name,
          .status = "SUCCESS",
          .completed_at = "2027-01-03T03:41:52+00:00",
          .result_path = paths::runtime_root() / "output" / "result_of_a_long_name_result.png"},
         {.name = PHOTOS[1], .status = "FAILED", .attempts = 3, .code = "DOWNLOAD_FILE_NOT_FOUND"},
         {.name = PHOTOS[2], .status = "STOPPED", .code = "USAGE_LIMIT_REACHED"},
         {.name = "IMG_20261224_183013.jpg", .status = "IMAGE_DETECTED"},
         {.name = "IMG_20261224_183014.jpg", .status = "PENDING", .started_at = std::nullopt}});
}

// Each test gets its own fixture, and so a fresh root and window, already filled and settled when
// the body starts.
class WindowLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window = &fixture.window();
        fill_like_a_batch(*window);
        settle(*window);
    }

    WindowFixture fixture{PHOTOS};
    // Borrowed from the fixture, which owns the window and destroys it.
    MainWindow* window = nullptr;
};

TEST_F(WindowLayoutTest, EveryTextFitsOnTheScreenAndNothingOverlaps) {
    // The picture is taken before the check, so a failing layout has one as well.
    save_screenshot(*window, {});
    const QStringList faults = test::layout_faults(*window);
    EXPECT_TRUE(faults.isEmpty()) << "on the screen " << screen_name(*window->screen()).toStdString()
                                  << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
}

TEST_F(WindowLayoutTest, TheOtherPagesFitToo) {
    auto* tabs = window->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    // Starts at 1 because the test above covers the page the window opens on. The file suffix
    // counts from one, so index 1 is saved as -page2.
    for (int page = 1; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        // A page gets its final layout only once it is shown, so each one has to settle before it
        // is measured.
        settle(*window);
        save_screenshot(*window, QStringLiteral("-page") + QString::number(page + 1));
        const QStringList faults = test::layout_faults(*window);
        EXPECT_TRUE(faults.isEmpty()) << "the page \"" << tabs->tabText(page).toStdString()
                                      << "\" on the screen " << screen_name(*window->screen()).toStdString()
                                      << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
    }
}

TEST_F(WindowLayoutTest, TheAdvancedSettingsOpenedScrollOnlyDownwards) {
    auto* advanced = window->findChild<QToolButton*>(QStringLiteral("advanced_settings"));
    ASSERT_NE(advanced, nullptr);
    // The button toggles. A new root has no stored window state, so the settings start closed and
    // one click opens them.
    advanced->click();
    settle(*window);
    save_screenshot(*window, QStringLiteral("-advanced"));
    // The opened settings may be taller than a small screen, so vertical scrolling is accepted
    // here, while the other tests keep the default options.
    const QStringList faults = test::layout_faults(*window, {.allow_vertical_scrolling = true});
    EXPECT_TRUE(faults.isEmpty()) << "on the screen " << screen_name(*window->screen()).toStdString()
                                  << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
}

TEST_F(WindowLayoutTest, TheHistoryPageFitsItsRowsAndFilters) {
    // The jobs are stored before the tab is chosen, and the page must list them without any
    // further request.
    fill_history();
    auto* tabs = window->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(1);
    // Guards the fixed index: if the tabs change order, the test stops here and does not measure
    // another page under this name.
    ASSERT_EQ(tabs->tabText(1), QStringLiteral("작업 기록"));
    auto* table = window->findChild<QTableView*>(QStringLiteral("history_table"));
    ASSERT_NE(table, nullptr);
    settle(*window);
    // All five inserted jobs must be listed, whatever their status, or the check would measure an
    // incomplete table.
    ASSERT_EQ(table->model()->rowCount(), 5);
    table->selectRow(0);
    // Selecting a row can change what the page shows beside the table, so the layout settles again
    // before it is measured.
    settle(*window);
    save_screenshot(*window, QStringLiteral("-history"));
    const QStringList faults = test::layout_faults(*window);
    EXPECT_TRUE(faults.isEmpty()) << "on the screen " << screen_name(*window->screen()).toStdString()
                                  << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
}

}  // namespace
}  // namespace morvane::ui
