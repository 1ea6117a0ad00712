// The window as a user sees it and what its settings rows write, with the
// worker's thread not started.

#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <nlohmann/json.hpp>

#include "config/runtime_paths.h"
#include "window_fixture.h"

namespace morvane::ui {
namespace {

using test::WindowFixture;

// Reads the buttons row by row from left to right and skips empty cells. Each filled cell must
// hold a QPushButton, as the cast is not checked, and a button spanning two cells would be listed
// twice.
QStringList grid_texts(const QGroupBox* group) {
    const auto* grid = group->findChild<QGridLayout*>();
    QStringList texts;
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            if (const QLayoutItem* item = grid->itemAtPosition(row, column)) {
                texts << qobject_cast<QPushButton*>(item->widget())->text();
            }
        }
    }
    return texts;
}

// The result is a separate copy, so a test has to call this again after a change to see what was
// written; text that is not valid JSON throws and fails the test.
nlohmann::json saved(const WindowFixture& fixture) {
    return nlohmann::json::parse(fixture.saved_config());
}

// Pins the fixed texts, the button order and the state after the first refresh with three waiting
// photographs. A deliberate change to a title, the default prompt or a table column has to be made
// here as well.
TEST(MainWindowTest, ShowsItsLayoutButtonsPromptAndTable) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    EXPECT_EQ(window.windowTitle(), "Morvane");
    EXPECT_EQ(window.size(), QSize(1280, 820));
    const auto* tabs = window.findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "작업 화면");
    EXPECT_EQ(tabs->tabText(1), "작업 기록");
    EXPECT_EQ(tabs->tabText(2), "상세 로그");

    QStringList groups;
    const QGroupBox* work = nullptr;
    for (const QGroupBox* group : window.findChildren<QGroupBox*>()) {
        groups << group->title();
        if (group->title() == "작업") work = group;
    }
    // findChildren follows the object tree and not the places on screen, so the titles are sorted
    // to make the comparison independent of the order of construction.
    groups.sort();
    EXPECT_EQ(groups, QStringList({"상태", "설정", "작업"}));
    // Must stop the test here, because grid_texts dereferences the group.
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(grid_texts(work),
              QStringList({"브라우저 열기", "로그인 확인", "선택한 사진 1장 테스트", "현재 작업 중지", "종료",
                           "브라우저 닫기", "사진 목록 새로고침", "전체 시작", "일시정지", "실패 항목 재시도",
                           "로그 폴더 열기", "입력 폴더 열기", "결과 폴더 열기", "완료 원본 폴더 열기",
                           "실패 원본 폴더 열기", "보고서 열기"}));

    // After the first refresh the rules hold: nothing can run before a login.
    for (const char* on : {"open_browser", "photo_refresh", "exit", "log_folder_open", "input_folder_open",
                           "result_folder_open", "completed_folder_open", "failed_folder_open"}) {
        // The streamed name tells which button failed, which the line number alone would not show
        // inside a loop.
        EXPECT_TRUE(fixture.enabled(on)) << on;
    }
    for (const char* off :
         {"check_login", "single_test", "stop", "close_browser", "full_start", "pause", "retry_failed",
          "report_open"}) {
        EXPECT_FALSE(fixture.enabled(off)) << off;
    }

    EXPECT_EQ(window.findChild<QPlainTextEdit*>("prompt")->toPlainText(),
              "사진 속 모든 인물의 얼굴을 원본과 다른 사람 얼굴로 자연스럽게 변경해 주세요.\n\n"
              "모든 인물은 서양인이나 다른 인종의 외모로 변경하지 말아 주세요.\n\n"
              "원본 인물 각각의 성별 표현, 연령대, 얼굴 방향, 머리 모양, 피부색과 전체적인 분위기는 최대한 "
              "유지하되, 얼굴 생김새는 원본과 확실히 다른 가상의 인물로 만들어 주세요.\n\n"
              "모든 인물은 밝고 행복하게 웃는 모습이어야 합니다.\n\n"
              "몸 자세, 손동작, 의상, 인원수, 인물 위치, 배경, 조명, 구도와 사진 비율은 최대한 원본 그대로 "
              "유지해 주세요.\n\n"
              "인물을 추가하거나 삭제하지 말고, 얼굴 이외의 부분은 불필요하게 변경하지 말아 주세요.\n\n"
              "실존 인물, 연예인, 유명인 또는 특정인을 닮은 얼굴은 사용하지 말아 주세요.");

    const auto* table = window.findChild<QTableWidget*>("file_table");
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column)
        headers << table->horizontalHeaderItem(column)->text();
    EXPECT_EQ(headers, QStringList({"번호", "원본 파일명", "상태", "시도 횟수", "결과 파일명",
                                    "처리 시작 시간", "완료 시간", "오류 내용"}));
    // An ASSERT, because item() returns null for a row that does not exist and the lines below
    // dereference it.
    ASSERT_EQ(table->rowCount(), 3);
    // Rows count from 0 while the number shown counts from 1, so row 1 shows "2".
    EXPECT_EQ(table->item(1, 0)->text(), "2");
    EXPECT_EQ(table->item(1, 1)->text(), "b.png");
    EXPECT_EQ(table->item(1, 2)->text(), "PENDING");
    EXPECT_EQ(table->item(1, 3)->text(), "0");
    EXPECT_EQ(table->item(1, 0)->textAlignment(), Qt::AlignCenter);

    EXPECT_EQ(fixture.field("total_count"), "3");
    EXPECT_EQ(fixture.field("pending_count"), "3");
    EXPECT_EQ(fixture.field("success_count"), "0");
    EXPECT_EQ(fixture.field("current_stage"), "준비");
    EXPECT_EQ(fixture.field("last_error"), "-");
    EXPECT_EQ(window.statusBar()->currentMessage(), "사진 3개를 찾았습니다.");
}

// When the first scan fails, the buttons keep the states they were built with, and the error field
// tells of the failure. The folder buttons show the difference: they are on after a successful
// refresh and off here.
TEST(MainWindowTest, AFailedFirstScanLeavesTheButtonsAsBuilt) {
    WindowFixture fixture(std::vector<std::string>{});
    // An input folder that is a file cannot be scanned.
    std::filesystem::remove_all(fixture.input_dir());
    // The folder has to be removed first, since a file cannot be created under the name of an
    // existing directory.
    std::ofstream(fixture.input_dir()) << "not a folder";
    // Called for its effect: the window has to come up after the folder was replaced, so that its
    // first scan meets the file.
    fixture.window();
    for (const char* on : {"open_browser", "photo_refresh", "exit"}) EXPECT_TRUE(fixture.enabled(on)) << on;
    for (const char* off : {"check_login", "log_folder_open", "input_folder_open", "full_start"}) {
        EXPECT_FALSE(fixture.enabled(off)) << off;
    }
    // Only the presence of an error is checked, as "-" stands for none; the wording is left open.
    EXPECT_NE(fixture.field("last_error"), "-");
}

// One unusable photograph must not fail the whole scan. It gets a SKIPPED row with the reason and
// comes after the usable ones, so b.jpg stands below c.jpg despite its name.
TEST(MainWindowTest, AnEmptyPhotographGetsARowSayingWhyAndTheOthersAreListed) {
    WindowFixture fixture({"a.jpg", "c.jpg"});
    // The unnamed stream creates the file and closes it at the end of the statement, which leaves
    // it with 0 bytes.
    std::ofstream(fixture.input_dir() / "b.jpg");  // still being copied
    MainWindow& window = fixture.window();
    const auto* table = window.findChild<QTableWidget*>("file_table");
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 1)->text(), "a.jpg");
    EXPECT_EQ(table->item(1, 1)->text(), "c.jpg");
    EXPECT_EQ(table->item(2, 1)->text(), "b.jpg");
    EXPECT_EQ(table->item(2, 2)->text(), "SKIPPED");
    // Column 7 is the last of the eight and holds the error text.
    EXPECT_EQ(table->item(2, 7)->text(), "Image file is empty: b.jpg");
    // The skipped photograph is in the table but not in the count: three rows, two pending. Its
    // reason stays in its row, and the general error field remains "-".
    EXPECT_EQ(fixture.field("pending_count"), "2");
    EXPECT_EQ(fixture.field("last_error"), "-");
    EXPECT_TRUE(fixture.enabled("photo_refresh"));
}

// Covers both kinds of settings rows: those that save at once and those that change only the
// configuration in memory.
TEST(MainWindowTest, SettingsRowsWriteTheConfiguration) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    // setValue emits its change signal only when the number differs from the present one, so a
    // value equal to the default would trigger no save. The interval is entered in minutes and
    // stored in seconds, 2 becoming 120, while the generation wait is in seconds on both sides.
    window.findChild<QSpinBox*>("task_interval")->setValue(2);
    window.findChild<QSpinBox*>("max_generation_wait")->setValue(900);
    window.findChild<QSpinBox*>("retry_count")->setValue(4);
    window.findChild<QCheckBox*>("browser_hidden")->setChecked(true);
    nlohmann::json file = saved(fixture);
    EXPECT_EQ(file["batch_task_interval_seconds"], 120);
    EXPECT_EQ(file["max_generation_wait_seconds"], 900);
    EXPECT_EQ(file["retry_count"], 4);
    EXPECT_EQ(file["headless"], true);

    // The fallback and the browser choice stay in memory until another row saves.
    window.findChild<QCheckBox*>("fallback")->setChecked(false);
    auto* executable = window.findChild<QLineEdit*>("browser_executable");
    executable->setText("  /opt/browser/chrome  ");
    // setText does not emit editingFinished, which normally comes with Enter or the loss of focus,
    // so the signal is raised by name. The spaces around the path are expected to be trimmed.
    QMetaObject::invokeMethod(executable, "editingFinished");
    EXPECT_EQ(window.config().browser_executable_path, "/opt/browser/chrome");
    // The file still holds the old value although the box is already unchecked.
    EXPECT_EQ(saved(fixture)["allow_browser_fallback"], true);
    // This row saves, and the whole configuration is written: the fallback and the browser path
    // changed above reach the file together with the new chat setting.
    window.findChild<QCheckBox*>("new_chat")->setChecked(false);
    file = saved(fixture);
    EXPECT_EQ(file["allow_browser_fallback"], false);
    EXPECT_EQ(file["use_new_chat_for_each_image"], false);
    EXPECT_EQ(file["browser_executable_path"], "/opt/browser/chrome");
}

// A failed save must neither undo the change in memory nor close the window; it leaves a line in
// the log.
TEST(MainWindowTest, AFailedSaveIsLoggedAndTheChangeStillApplies) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    // A folder where config.json should be: no save can replace it.
    std::filesystem::remove(paths::config_path());
    // The file has to go first, because a directory cannot be created where a file of that name
    // exists.
    std::filesystem::create_directory(paths::config_path());
    window.findChild<QSpinBox*>("task_interval")->setValue(3);
    window.findChild<QSpinBox*>("retry_count")->setValue(7);
    // 3 minutes are stored as 180 seconds, although nothing could be written.
    EXPECT_EQ(window.config().batch_task_interval_seconds, 180);
    EXPECT_EQ(window.config().retry_count, 7);
    const std::string log = fixture.log_text();
    // The two rows log differently: the interval has a message of its own, while the retry count
    // uses the general one that names the setting.
    EXPECT_NE(log.find("Failed to save batch interval"), std::string::npos);
    EXPECT_NE(log.find("Failed to save config value name=retry_count"), std::string::npos);
    EXPECT_TRUE(window.isVisible());
}

// An executable belongs to one browser type, so choosing another type has to clear both the
// configured path and the field. The bundled Chromium needs no path at all, which the search
// button confirms by clearing one typed by hand.
TEST(MainWindowTest, BrowserTypeClearsTheExecutableAndChromiumNeedsNoSearch) {
    WindowFixture fixture;
    // Set before the window is asked for, so that the fields are expected to show these values
    // from the start.
    fixture.config().browser_type = "msedge";
    fixture.config().browser_executable_path = "/opt/edge/msedge";
    MainWindow& window = fixture.window();
    auto* type = window.findChild<QComboBox*>("browser_type");
    auto* executable = window.findChild<QLineEdit*>("browser_executable");
    auto* mode = window.findChild<QLabel*>("connection_mode");
    EXPECT_EQ(type->currentText(), "Microsoft Edge");
    EXPECT_EQ(executable->text(), "/opt/edge/msedge");
    EXPECT_EQ(mode->text(), "안전한 외부 실행 + CDP 연결");

    // Looks the entry up by its stored value, so the test does not depend on the label or position
    // in the list. Changing the index emits the signal that the window reacts to.
    type->setCurrentIndex(type->findData("chromium"));
    EXPECT_EQ(window.config().browser_type, "chromium");
    EXPECT_TRUE(window.config().browser_executable_path.empty());
    EXPECT_TRUE(executable->text().isEmpty());
    EXPECT_EQ(mode->text(), "Playwright 직접 실행 (Google 로그인 비권장)");
    EXPECT_EQ(mode->toolTip(), "Playwright Chromium fallback은 Google 로그인용으로 권장하지 않습니다.");

    // The path was cleared by the change of type, so one is put back; otherwise the checks after
    // the click would hold without the button doing anything.
    executable->setText("/somewhere/chromium");
    QMetaObject::invokeMethod(executable, "editingFinished");
    fixture.click("discover_executable");
    EXPECT_TRUE(window.config().browser_executable_path.empty());
    EXPECT_TRUE(executable->text().isEmpty());
    EXPECT_EQ(window.statusBar()->currentMessage(), "Playwright Chromium 자동 관리 사용");
}

// Each new profile is placed inside the one configured at that moment, so two clicks nest: root,
// then root/first, then root/first/second.
TEST(MainWindowTest, ASecondNewLoginProfileIsMadeInsideTheFirst) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    // A copy is taken, because the click changes the configuration that the path is read from.
    const std::filesystem::path root_profile = window.config().browser_profile_dir;
    fixture.click("new_login_profile");
    const std::filesystem::path first = window.config().browser_profile_dir;
    fixture.click("new_login_profile");
    const std::filesystem::path second = window.config().browser_profile_dir;

    EXPECT_EQ(first.parent_path(), root_profile);
    EXPECT_EQ(second.parent_path(), first);
    EXPECT_TRUE(std::filesystem::is_directory(second));
    // The name is "chrome_", eight digits, an underscore and six digits. Two clicks giving the
    // same name would not collide, since the second folder has a different parent.
    EXPECT_TRUE(QString::fromStdString(second.filename().string())
                    .contains(QRegularExpression("^chrome_\\d{8}_\\d{6}$")));
    EXPECT_EQ(window.findChild<QLineEdit*>("browser_profile")->text().toStdString(), second.string());
    EXPECT_EQ(window.statusBar()->currentMessage().toStdString(),
              "새 로그인 프로필 생성: " + second.string());
    // Not saved: config.json keeps the folder the user chose.
    EXPECT_EQ(saved(fixture)["browser_profile_dir"], root_profile.string());
}

// Types `folder` into an open chooser and accepts it, again until the chooser is gone, for
// at most `tries_left` more times. The dialog fills in its view of the folder later (its
// model reads the folder on a thread of its own), and its selection may then replace the
// typed text; a folder that it cannot find is reported in a message box, which would wait
// for ever: that fails the test and is closed instead.
void accept_until_closed(const QPointer<QFileDialog>& chooser, const QString& folder, int tries_left = 100) {
    // The QPointer turns null when the dialog is destroyed, which ends the chain of retries.
    if (chooser.isNull()) return;
    if (auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ADD_FAILURE() << "the folder chooser refused " << folder.toStdString() << ": "
                      << message->text().toStdString();
        message->done(QMessageBox::Ok);
    }
    // With 100 tries and a wait of 50 ms between them, this gives up after about five seconds.
    if (tries_left == 0) {
        ADD_FAILURE() << "the folder chooser never took " << folder.toStdString();
        return;
    }
    auto* typed = chooser->findChild<QLineEdit*>("fileNameEdit");
    // In a helper an ASSERT returns from the helper alone; the calling test goes on.
    ASSERT_NE(typed, nullptr);
    typed->setText(folder);
    // Called by name, since accept is protected in QFileDialog and cannot be called directly from
    // here.
    QMetaObject::invokeMethod(chooser, "accept");
    QTimer::singleShot(50, [chooser, folder, tries_left] { accept_until_closed(chooser, folder, tries_left - 1); });
}

// Answers the next folder chooser with `folder` once it is open.
void answer_folder_chooser(const QString& folder) {
    // The chooser runs its own event loop while it is open, and the timer fires inside that loop.
    // This function therefore has to be called before the click that opens the chooser.
    QTimer::singleShot(20, [folder] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // The active modal widget is not a file dialog yet, so the same wait of 20 ms is started
        // again.
        if (chooser == nullptr) return answer_folder_chooser(folder);
        accept_until_closed(chooser, folder);
    });
}

// Follows one choice through each place it has to reach: the configuration in memory, the saved
// file, the field, the table and the log.
TEST(MainWindowTest, ChoosingAnInputFolderSavesItAndListsItsPhotographs) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    const std::filesystem::path other = fixture.root() / "other input";
    std::filesystem::create_directories(other);
    test::write_photo(other / "z.jpg", 9);

    // Comes before the click, because the click does not return until the chooser has been
    // answered.
    answer_folder_chooser(QString::fromStdString(other.string()));
    fixture.click("input_folder_choose");
    EXPECT_EQ(window.config().input_dir, other);
    EXPECT_EQ(saved(fixture)["input_dir"], other.string());
    EXPECT_EQ(window.findChild<QLineEdit*>("input_folder")->text().toStdString(), other.string());
    const auto* table = window.findChild<QTableWidget*>("file_table");
    // The one row shows that the new folder's list replaces the fixture's three photographs and is
    // not added to them. The ASSERT guards the item read below.
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), "z.jpg");
    // The whole entry is matched, path and result included, so a change to the log format shows up
    // here.
    EXPECT_NE(fixture.log_text().find("[PATH_SELECTION] key=input_folder path=" + other.string() +
                                      " result=APPLIED"),
              std::string::npos);
}

}  // namespace
}  // namespace morvane::ui
