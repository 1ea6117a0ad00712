// Where the window opens, and that it opens as the last run left it.

#include "ui/window_state.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <fstream>

#include "ui/main_window.h"
#include "window_fixture.h"

namespace morvane::ui {
namespace {

using test::WindowFixture;

// A preferred size that fits is centred in the free area: on the second screen x is 1920 + (1600 -
// 1280) / 2 = 2080 and y is (1000 - 820) / 2 = 90. An exact fit still counts as fitting. One side
// too short is enough to take the whole area, as 1024x1280 shows, although its height would do.
TEST(WindowPlacementTest, TheDefaultSizeCentredWhereItFitsElseTheWholeAreaMaximised) {
    struct Case {
        const char* screen;
        QRect available;
        QRect geometry;
        bool maximised;
    };
    const QSize preferred(1280, 820);
    const Case cases[] = {
        {"1920x1080 with a taskbar", {0, 0, 1920, 1040}, {320, 110, 1280, 820}, false},
        {"exactly the size", {0, 0, 1280, 820}, {0, 0, 1280, 820}, false},
        {"a second screen to the right", {1920, 0, 1600, 1000}, {2080, 90, 1280, 820}, false},
        {"1366x768 with a taskbar", {0, 0, 1366, 728}, {0, 0, 1366, 728}, true},
        {"1920x1080 at 150 %", {0, 0, 1280, 680}, {0, 0, 1280, 680}, true},
        {"tall but narrow", {0, 0, 1024, 1280}, {0, 0, 1024, 1280}, true},
    };
    for (const Case& one : cases) {
        const WindowPlacement placement = initial_placement(one.available, preferred);
        EXPECT_EQ(placement.geometry, one.geometry) << one.screen;
        EXPECT_EQ(placement.maximised, one.maximised) << one.screen;
    }
}

TEST(WindowStateTest, SizeSplittersColumnsAndTheAdvancedSettingsComeBackInTheNextRun) {
    WindowFixture fixture;
    MainWindow& first = fixture.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    // Unlike the default of 1280x820, so a restored size cannot be mistaken for a fresh one.
    first.resize(1150, 760);
    auto* splitter = first.findChild<QSplitter*>("main_splitter");
    // Moved 40 pixels from where the layout put it, for the same reason.
    const int upper = splitter->sizes().at(0) + 40;
    splitter->setSizes({upper, splitter->height() - upper});
    auto* header = first.findChild<QTableWidget*>("file_table")->horizontalHeader();
    header->resizeSection(1, 333);
    first.findChild<QToolButton*>("advanced_settings")->click();
    // Closing has to write the state file at once: the window object still lives in the fixture
    // when the file is looked for.
    ASSERT_TRUE(first.close());
    EXPECT_TRUE(std::filesystem::exists(window_state_file(fixture.root())));

    // Built directly, since fixture.window() would return the first window again.
    MainWindow again(fixture.config(), MainWindow::WorkerThread::DoNotStart);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.size(), QSize(1150, 760));
    EXPECT_EQ(again.findChild<QSplitter*>("main_splitter")->sizes().at(0), upper);
    EXPECT_EQ(again.findChild<QTableWidget*>("file_table")->horizontalHeader()->sectionSize(1), 333);
    EXPECT_TRUE(again.findChild<QToolButton*>("advanced_settings")->isChecked());
    // New rows keep the widths the user chose.
    again.run().refresh(fixture.input_dir());
    EXPECT_EQ(again.findChild<QTableWidget*>("file_table")->horizontalHeader()->sectionSize(1), 333);
}

TEST(WindowStateTest, ColumnsTheUserNeverSizedKeepFittingTheirContentsInTheNextRun) {
    WindowFixture fixture({"a.jpg"});
    MainWindow& first = fixture.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    // Width of the name column with only a.jpg listed; nobody has dragged it.
    const int short_name = first.findChild<QTableWidget*>("file_table")->horizontalHeader()->sectionSize(1);
    ASSERT_TRUE(first.close());

    test::write_photo(fixture.input_dir() / "IMG_20261224_183012_a_longer_name.jpg", 9);
    MainWindow again(fixture.config(), MainWindow::WorkerThread::DoNotStart);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    // Had the first run stored the width of a column nobody sized, the longer name would be
    // squeezed into the old one. Only widths chosen by the user may come back fixed.
    EXPECT_GT(again.findChild<QTableWidget*>("file_table")->horizontalHeader()->sectionSize(1), short_name);
}

TEST(WindowStateTest, AnUnreadableStateFileOpensTheWindowAsNew) {
    WindowFixture fixture;
    { std::ofstream(window_state_file(fixture.root())) << "\x01\x02 not an ini [[[\n=\n"; }
    MainWindow& window = fixture.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The default size and closed settings, as with no state file at all. The screen needs room
    // for this size, as the placement cases above show.
    EXPECT_EQ(window.size(), QSize(1280, 820));
    EXPECT_FALSE(window.findChild<QToolButton*>("advanced_settings")->isChecked());
}

}  // namespace
}  // namespace morvane::ui
