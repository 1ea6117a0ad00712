// The window's controls and fields while the worker's signals of a run arrive,
// played here in the order the worker emits them.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimeZone>
#include <fstream>
#include <iterator>

#include "ui/main_window.h"
#include "window_fixture.h"
#include "worker/batch_notices.h"
#include "worker/default_prompt.h"

namespace morvane::ui {
namespace {

/// A moment as the table shows it: the computer's local time.
QString local_time_of(const QDateTime& moment) {
    // The expected text goes through the machine's own time zone, so the tests hold wherever they
    // run.
    return moment.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

using test::wait_until;
using test::WindowFixture;

/// The worker's record of a photograph's end.
PhotographEnd end_of(const QString& name, const QString& status, const QString& code = {},
                     const QString& line = {}, const QString& result = {}) {
    PhotographEnd end;
    end.source_name = name;
    end.status = status;
    end.code = code;
    end.error_line = line;
    end.result_path = result;
    // These are defaults for a first attempt that took no time. Callers overwrite the attempt
    // count or the times afterwards when a test depends on them.
    end.attempt_count = 1;
    end.started = QDateTime::currentDateTime();
    end.ended = end.started;
    return end;
}

// Plays the worker by emitting its signals directly, so no browser is needed and the window's
// reaction can be checked right after each emit. Tests that change the configuration do so before
// their first call to window(), and new tests should keep that order.
class RunStatesTest : public ::testing::Test {
  protected:
    MainWindow& window() { return fixture.window(); }
    BrowserWorker& worker() { return fixture.window().worker(); }
    QTableWidget* table() { return window().findChild<QTableWidget*>("file_table"); }
    QString cell(int row, int column) {
        // A cell without an item reads as empty text, so a missing cell fails a comparison instead
        // of crashing the test.
        const QTableWidgetItem* item = table()->item(row, column);
        return item == nullptr ? QString() : item->text();
    }
    QString path_of(const char* name) {
        return QString::fromStdString((fixture.input_dir() / name).string());
    }
    // Counts lines, not occurrences: a line holding the text twice counts once. The tests use it
    // to tell a suppressed repeat from a logged one.
    int detail_lines_containing(const QString& text) {
        const QStringList lines =
            window().findChild<QPlainTextEdit*>("detail_log")->toPlainText().split('\n');
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const QString& line) { return line.contains(text); }));
    }

    // Both signals are needed, in this order: an open browser alone leaves the full start
    // disabled, and the login is recognised by this status text.
    void log_in() {
        emit worker().browserOpened();
        emit worker().statusChanged("로그인 완료");
    }
    // Plays one photograph from start to success. photographEnded comes last, after the row has
    // its result; in a batch without an interval the next request has already been made when this
    // returns.
    void succeed(const char* name) {
        emit worker().singleTestStarted(name);
        emit worker().stageChanged("사진 생성 중");
        emit worker().statusChanged("사진 생성 중");
        emit worker().singleTestCompleted(name);
        // The suffix follows the whole name, extension included, so a.jpg becomes
        // a.jpg_result.png. Only the path is reported; no file is written here.
        const QString result =
            QString::fromStdString((fixture.config().output_dir / name).string()) + "_result.png";
        emit worker().tableRowUpdated({name, "SUCCESS", "", result, "2026-12-18T10:00:00+00:00"});
        PhotographEnd end = end_of(name, "SUCCESS", {}, {}, result);
        end.ended = QDateTime::fromString("2026-12-18T10:00:00+00:00", Qt::ISODate);
        emit worker().photographEnded(end);
    }
    // The code says what went wrong and job_status how the job ended. They are separate because
    // LOGIN_REQUIRED comes with STOPPED while a timeout comes with FAILED, and the batch counts
    // the two differently.
    void fail(const char* name, const char* code, const char* job_status) {
        emit worker().singleTestStarted(name);
        const QString line = QString(code) + ": 실패";
        emit worker().singleTestFailed(code, line);
        emit worker().tableRowUpdated({name, job_status, line, "", ""});
        emit worker().photographEnded(end_of(name, job_status, code, line));
    }

    // GoogleTest builds a new test object for each test, so no window, configuration or log
    // carries over from one test to the next.
    WindowFixture fixture;
};

TEST_F(RunStatesTest, BrowserAndLoginUnlockTheStartsAndABrowserErrorAllowsAnotherOpen) {
    window();
    fixture.click("open_browser");
    // The button stays off while the opening is under way, so a second click cannot ask for
    // another browser. The error below is what gives it back.
    EXPECT_FALSE(fixture.enabled("open_browser"));
    EXPECT_EQ(fixture.field("current_stage"), "브라우저 시작 중");
    emit worker().errorOccurred("BROWSER_NOT_FOUND: 설치된 브라우저를 찾지 못했습니다.");
    EXPECT_TRUE(fixture.enabled("open_browser"));

    emit worker().browserOpened();
    EXPECT_FALSE(fixture.enabled("open_browser"));
    EXPECT_TRUE(fixture.enabled("check_login"));
    EXPECT_TRUE(fixture.enabled("close_browser"));
    // The executable cannot be changed while the browser is open; closing it unlocks the choice
    // again further down.
    EXPECT_FALSE(fixture.enabled("browse_executable"));
    EXPECT_FALSE(fixture.enabled("full_start")) << "no login yet";

    emit worker().statusChanged("로그인 완료");
    EXPECT_TRUE(fixture.enabled("full_start"));
    EXPECT_FALSE(fixture.enabled("single_test")) << "no row selected";
    EXPECT_FALSE(fixture.enabled("retry_failed")) << "nothing failed";
    // The single test needs a selected row, whereas the full start above was already enabled
    // without one.
    table()->setCurrentCell(1, 0);
    EXPECT_TRUE(fixture.enabled("single_test"));
    // Spaces and line breaks alone do not make a prompt, and both starts react to the edit at
    // once.
    window().findChild<QPlainTextEdit*>("prompt")->setPlainText("  \n ");
    EXPECT_FALSE(fixture.enabled("full_start")) << "blank prompt";
    EXPECT_FALSE(fixture.enabled("single_test")) << "blank prompt";
    // A paste past the prompt's bound keeps what fits, never half a character (3 bytes each here).
    auto* prompt = window().findChild<QPlainTextEdit*>("prompt");
    // This text is three times the bound in UTF-8. The integer division gives the whole characters
    // that fit: a bound of 10 bytes, for example, would keep 3 characters, 9 bytes.
    prompt->setPlainText(QString(static_cast<qsizetype>(MAX_PROMPT_BYTES), QChar(0xAC00)));
    EXPECT_EQ(prompt->toPlainText(), QString(static_cast<qsizetype>(MAX_PROMPT_BYTES / 3), QChar(0xAC00)));
    EXPECT_TRUE(fixture.enabled("full_start")) << "a bounded prompt is a prompt";
    prompt->setPlainText("  \n ");

    emit worker().browserClosed();
    EXPECT_TRUE(fixture.enabled("open_browser"));
    EXPECT_FALSE(fixture.enabled("check_login"));
    EXPECT_TRUE(fixture.enabled("browse_executable"));

    const std::string log = fixture.log_text();
    // The log gives the computed state and the reason for each evaluation. A MISMATCH entry would
    // mean that a control differed from what the rules had computed.
    EXPECT_NE(log.find("[GUI_BUTTON_STATE] full_start_computed=DISABLED"), std::string::npos);
    EXPECT_NE(log.find("reason=browser_connected"), std::string::npos);
    EXPECT_NE(log.find("[GUI_SETTINGS_STATE] reason=worker_error"), std::string::npos);
    EXPECT_EQ(log.find("MISMATCH"), std::string::npos);
}

TEST_F(RunStatesTest, ABatchWithAnIntervalCountsDownPausesAndIsCancelled) {
    fixture.config().batch_task_interval_seconds = 120;
    // The configuration holds seconds and the field shows minutes, so 120 becomes 2.
    EXPECT_EQ(window().findChild<QSpinBox*>("task_interval")->value(), 2);
    // Each photograph started by the window is one testSingleRequested signal, with the path as
    // argument 0 and the prompt as argument 1. The count therefore tells how many starts there
    // have been.
    QSignalSpy requests(&window(), &MainWindow::testSingleRequested);
    QSignalSpy cancels(&window(), &MainWindow::cancelTestRequested);
    log_in();

    fixture.click("full_start");
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).toString(), path_of("a.jpg"));
    EXPECT_EQ(requests.at(0).at(1).toString(), window().findChild<QPlainTextEdit*>("prompt")->toPlainText());
    EXPECT_TRUE(fixture.enabled("stop"));
    // Whatever could change the list or the browser under a running batch is locked, and so is a
    // second start.
    for (const char* off :
         {"full_start", "photo_refresh", "check_login", "close_browser", "input_folder_choose"}) {
        EXPECT_FALSE(fixture.enabled(off)) << off;
    }
    EXPECT_FALSE(window().findChild<QSpinBox*>("task_interval")->isEnabled());
    EXPECT_EQ(fixture.field("current_file"), "a.jpg");
    EXPECT_EQ(fixture.field("total_elapsed"), "00:00:00");
    // The wait fields stay empty until the generating stage begins, although the batch is already
    // running.
    EXPECT_EQ(fixture.field("max_wait"), "-");

    // While the generated image is awaited, the configured wait and what is left of it show.
    emit worker().singleTestStarted("a.jpg");
    emit worker().stageChanged("사진 생성 중");
    emit worker().statusChanged("사진 생성 중");
    EXPECT_EQ(fixture.field("current_stage"), "사진 생성 중");
    EXPECT_EQ(detail_lines_containing("사진 생성 중"), 1) << "a stage and its status make one line";
    EXPECT_EQ(fixture.field("max_wait"), "00:10:00");
    // A one-second tick may fall between the stage change and this check, so both values are
    // right.
    EXPECT_TRUE(fixture.field("remaining_wait") == "00:10:00" ||
                fixture.field("remaining_wait") == "00:09:59");
    // Leaving the generating stage clears both wait fields at once, before the photograph itself
    // has ended.
    emit worker().stageChanged("사진 생성 완료");
    EXPECT_EQ(fixture.field("max_wait"), "-");
    EXPECT_EQ(fixture.field("remaining_wait"), "-");

    // The helper replays the start and the generating stage for the same photograph, then ends it,
    // which begins the interval.
    succeed("a.jpg");
    EXPECT_EQ(cell(0, 2), "SUCCESS");
    EXPECT_EQ(cell(0, 4), "a.jpg_result.png");
    // QTimeZone(0) is an offset of zero seconds, so this is 10:00 UTC. At UTC+9, for example, the
    // cell reads 19:00:00.
    EXPECT_EQ(cell(0, 6), local_time_of(QDateTime(QDate(2026, 12, 18), QTime(10, 0), QTimeZone(0))));
    EXPECT_EQ(fixture.field("success_count"), "1");
    // One of the fixture's three photographs is done, which leaves two.
    EXPECT_EQ(fixture.field("pending_count"), "2");
    EXPECT_EQ(fixture.field("current_stage"), "다음 사진 작업 대기 중");
    // The interval uses the same two fields as the image wait: 120 seconds show as 00:02:00.
    EXPECT_EQ(fixture.field("max_wait"), "00:02:00");
    EXPECT_EQ(requests.count(), 1) << "the next photograph waits for the interval";
    EXPECT_TRUE(fixture.enabled("pause"));
    EXPECT_TRUE(fixture.enabled("stop")) << "an interval wait can be cancelled";
    EXPECT_FALSE(fixture.enabled("full_start")) << "no second batch during the wait";
    EXPECT_FALSE(fixture.enabled("input_folder_choose"));

    // Seeing the countdown move first proves that the pause below interrupts a running wait.
    ASSERT_TRUE(wait_until([&] { return fixture.field("remaining_wait") == "00:01:59"; }));
    fixture.click("pause");
    EXPECT_EQ(fixture.button("pause")->text(), "재개");
    EXPECT_EQ(fixture.field("current_stage"), "일시정지됨 — 재개로 이어서 진행");
    EXPECT_EQ(window().statusBar()->currentMessage(), "일시정지됨 — 재개로 이어서 진행");
    // The same button resumes, and the stage returns to the interval wait instead of starting the
    // next photograph.
    fixture.click("pause");
    EXPECT_EQ(fixture.button("pause")->text(), "일시정지");
    EXPECT_EQ(fixture.field("current_stage"), "다음 사진 작업 대기 중");

    // A stop during the interval sends one cancel and no further request, and the two photographs
    // left can be started again.
    fixture.click("stop");
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_EQ(requests.count(), 1);
    EXPECT_FALSE(fixture.enabled("pause"));
    EXPECT_FALSE(fixture.enabled("stop"));
    EXPECT_TRUE(fixture.enabled("full_start"));
    EXPECT_TRUE(fixture.enabled("input_folder_choose"));
    EXPECT_EQ(fixture.field("remaining_wait"), "-");
}

TEST_F(RunStatesTest, WithThePauseOffALoginFailureInABatchGoesOnAndOnlyTheFailedAreRetried) {
    QSignalSpy requests(&window(), &MainWindow::testSingleRequested);
    window().findChild<QCheckBox*>("pause_on_session_failure")->setChecked(false);
    // With no automatic retries, c.jpg stays failed after one attempt and is left for the retry
    // button.
    window().findChild<QSpinBox*>("retry_count")->setValue(0);
    // The change of the checkbox reaches the saved configuration without a separate save step.
    EXPECT_NE(fixture.saved_config().find("\"pause_batch_on_session_failure\": false"), std::string::npos);
    log_in();
    fixture.click("full_start");
    succeed("a.jpg");
    ASSERT_EQ(requests.count(), 2) << "without an interval the next starts at once";
    EXPECT_EQ(requests.at(1).at(0).toString(), path_of("b.png"));

    // With the session pause off, a login failure is handled like other failures: the row keeps
    // STOPPED and the batch moves on to c.jpg.
    fail("b.png", "LOGIN_REQUIRED", "STOPPED");
    ASSERT_EQ(requests.count(), 3) << "a failure goes on with the next at once";
    EXPECT_EQ(cell(1, 2), "STOPPED");
    EXPECT_EQ(cell(1, 7), "LOGIN_REQUIRED: 실패");

    fail("c.jpg", "GENERATION_TIMEOUT", "FAILED");
    EXPECT_EQ(cell(2, 2), "FAILED");
    // The three counts add up to two, not three: the stopped b.png is neither a success, nor
    // failed, nor pending.
    EXPECT_EQ(fixture.field("success_count"), "1");
    EXPECT_EQ(fixture.field("failed_count"), "1");
    EXPECT_EQ(fixture.field("pending_count"), "0");
    EXPECT_FALSE(fixture.enabled("stop"));
    EXPECT_FALSE(fixture.enabled("full_start")) << "nothing pending";
    EXPECT_TRUE(fixture.enabled("retry_failed"));

    // The retry takes FAILED rows only. c.jpg is the fourth request, at index 3, and b.png with
    // STOPPED is left out.
    fixture.click("retry_failed");
    ASSERT_EQ(requests.count(), 4);
    EXPECT_EQ(requests.at(3).at(0).toString(), path_of("c.jpg"));
    succeed("c.jpg");
    EXPECT_EQ(requests.count(), 4) << "the stopped photograph is not retried";
    EXPECT_EQ(fixture.field("success_count"), "2");
    EXPECT_FALSE(fixture.enabled("retry_failed"));
}

TEST_F(RunStatesTest, ALoginFailureInABatchPausesItSayingWhatToDoAndFullStartContinuesThere) {
    QSignalSpy requests(&window(), &MainWindow::testSingleRequested);
    log_in();
    EXPECT_EQ(fixture.field("batch_estimate"), "-");
    fixture.click("full_start");
    succeed("a.jpg");
    // Only the start of the text is compared, because the average that follows depends on how long
    // the test took.
    EXPECT_TRUE(fixture.field("batch_estimate").startsWith("완료 1/3 · 실패 0 · 평균 "))
        << fixture.field("batch_estimate").toStdString();
    fail("b.png", "LOGIN_REQUIRED", "STOPPED");
    EXPECT_EQ(requests.count(), 2) << "nothing more starts";
    // The worker reported STOPPED, but the pausing batch puts the photograph back to PENDING so
    // that it is run again. The error stays in the row to explain the pause.
    EXPECT_EQ(cell(1, 2), "PENDING");
    EXPECT_EQ(cell(1, 7), "LOGIN_REQUIRED: 실패");
    // Pending are b.png, which met the failure, and c.jpg, which was never started.
    EXPECT_EQ(fixture.field("pending_count"), "2");
    EXPECT_EQ(fixture.field("last_error"), session_failure_advice("LOGIN_REQUIRED"));
    // The failed photograph's own last words do not hide that the batch is paused.
    emit worker().statusChanged("단일 테스트 실패: LOGIN_REQUIRED");
    emit worker().stageChanged("작업 실패");
    EXPECT_EQ(fixture.field("current_stage"), "일시정지됨 — 전체 시작으로 이어서 진행");
    EXPECT_EQ(window().statusBar()->currentMessage(), "일시정지됨 — 전체 시작으로 이어서 진행");
    EXPECT_FALSE(fixture.enabled("stop"));
    ASSERT_TRUE(fixture.enabled("full_start"));

    // Continuing begins with the photograph that failed: the third request is b.png again, and the
    // finished a.jpg is not repeated.
    fixture.click("full_start");
    ASSERT_EQ(requests.count(), 3);
    EXPECT_EQ(requests.at(2).at(0).toString(), path_of("b.png"));
}

TEST_F(RunStatesTest, ASingleTestShowsTheSameErrorOnceAndKeepsTheBatchStatus) {
    log_in();
    const QString line = "LOGIN_REQUIRED";
    // The same error twice in a row leaves one line in the log.
    emit worker().errorOccurred(line);
    emit worker().errorOccurred(line);
    const QString shown = fixture.field("last_error");
    EXPECT_TRUE(shown.startsWith("LOGIN_REQUIRED")) << shown.toStdString();
    EXPECT_EQ(detail_lines_containing(shown), 1);

    table()->setCurrentCell(0, 0);
    fixture.click("single_test");
    // A new start clears the last error. That also ends the suppression of repeats, so the same
    // error is logged again and the count goes from 1 to 2.
    EXPECT_EQ(fixture.field("last_error"), "-");
    emit worker().errorOccurred(line);
    EXPECT_EQ(fixture.field("last_error"), shown);
    EXPECT_EQ(detail_lines_containing(shown), 2);

    // A single test's success shows its result, but the photograph still counts as pending.
    succeed("a.jpg");
    EXPECT_EQ(cell(0, 2), "SUCCESS");
    EXPECT_EQ(cell(0, 4), "a.jpg_result.png");
    // All three photographs still count as pending because only a batch run moves these counters,
    // even though the row itself shows SUCCESS.
    EXPECT_EQ(fixture.field("pending_count"), "3");
    EXPECT_EQ(fixture.field("success_count"), "0");
    EXPECT_EQ(fixture.field("last_error"), "-");
    EXPECT_TRUE(fixture.enabled("full_start"));

    // A result saved whose source could not be moved: the row says so, with the result, the
    // attempt and its start.
    emit worker().singleTestStarted("b.png");
    const QString moved_not = "SOURCE_MOVE_FAILED: 결과는 저장했지만 원본을 완료 폴더로 이동하지 못했습니다.";
    emit worker().singleTestFailed("SOURCE_MOVE_FAILED", moved_not);
    // The last two values are the attempt number and the start. 19:00 at +09:00 is 10:00 UTC, the
    // moment the start column is compared with below.
    emit worker().tableRowUpdated(
        {"b.png", "FAILED", moved_not, "/out/b_result.png", "", 2, "2027-01-02T19:00:00+09:00"});
    PhotographEnd moved_not_end =
        end_of("b.png", "FAILED", "SOURCE_MOVE_FAILED", moved_not, "/out/b_result.png");
    moved_not_end.attempt_count = 2;
    moved_not_end.started = QDateTime::fromString("2027-01-02T19:00:00+09:00", Qt::ISODate);
    emit worker().photographEnded(moved_not_end);
    EXPECT_EQ(cell(1, 2), "FAILED");
    EXPECT_EQ(cell(1, 3), "2") << "시도 횟수";
    EXPECT_EQ(cell(1, 4), "b_result.png");
    EXPECT_EQ(cell(1, 5), local_time_of(QDateTime(QDate(2027, 1, 2), QTime(10, 0), QTimeZone(0))))
        << "처리 시작 시간";
    EXPECT_TRUE(cell(1, 7).startsWith("SOURCE_MOVE_FAILED")) << cell(1, 7).toStdString();
    EXPECT_EQ(cell(2, 3), "0") << "a photograph not yet tried";
}

/// Keeps every batch notice the window sends.
class RecordingNotifier : public BatchNotifier {
  public:
    // Title and text are joined into one string, so a test can compare a whole notice as "Morvane:
    // " plus its line.
    void notify(const QString& title, const QString& line) override { lines.push_back(title + ": " + line); }
    std::vector<QString> lines;
};

TEST_F(RunStatesTest, AUsageLimitWaitSaysWhenItGoesOnCountsDownAndTheStopEndsIt) {
    // Without a margin the wait is exactly the two hours named in the page's notice, which is what
    // the 02:00:00 below relies on.
    fixture.config().usage_limit_resume_margin_seconds = 0;
    RecordingNotifier notices;
    window().set_notifier(notices);
    QSignalSpy requests(&window(), &MainWindow::testSingleRequested);
    QSignalSpy cancels(&window(), &MainWindow::cancelTestRequested);
    EXPECT_TRUE(window().findChild<QCheckBox*>("resume_after_usage_limit")->isChecked());
    log_in();
    fixture.click("full_start");
    succeed("a.jpg");
    emit worker().singleTestStarted("b.png");
    const QString line = "USAGE_LIMIT_REACHED: 사용 한도";
    emit worker().errorOccurred(line);
    const QString notice = "이미지 생성 사용량 제한에 도달했습니다. 2시간 후에 다시 시도해 주세요.";
    // The notice arrives as a signal while the failure is under way and again in the record of the
    // end, before the window settles into its wait.
    emit worker().failureNoticeRead(notice);
    emit worker().singleTestFailed("USAGE_LIMIT_REACHED", line);
    emit worker().statusChanged("단일 테스트 실패: USAGE_LIMIT_REACHED");
    emit worker().stageChanged("작업 실패");
    emit worker().tableRowUpdated({"b.png", "STOPPED", line, "", ""});
    PhotographEnd limit = end_of("b.png", "STOPPED", "USAGE_LIMIT_REACHED", line);
    limit.page_notice = notice;
    emit worker().photographEnded(limit);

    // What happens now is a wait that ends in a new try, not a failure.
    const QString resume_clock = window().run().usage_limit_resume_at().toLocalTime().toString("HH:mm");
    for (const QString& shown : {fixture.field("current_stage"), window().statusBar()->currentMessage()}) {
        EXPECT_TRUE(shown.startsWith("사용 한도 해제 대기 (") &&
                    shown.endsWith(resume_clock + "에 다시 시작)"))
            << shown.toStdString();
    }
    // The first tick takes 02:00:00 below two hours. Comparing only hours and minutes keeps the
    // check independent of the exact second.
    ASSERT_TRUE(wait_until([&] { return fixture.field("remaining_wait").startsWith("01:59:"); }))
        << fixture.field("remaining_wait").toStdString();
    EXPECT_TRUE(fixture.field("current_stage").endsWith("에 다시 시작)")) << "the tick keeps the moment";
    EXPECT_EQ(fixture.field("max_wait"), "02:00:00");
    EXPECT_TRUE(fixture.field("remaining_wait").startsWith("01:59:"))
        << fixture.field("remaining_wait").toStdString();
    EXPECT_TRUE(fixture.field("batch_estimate").contains(" · 사용 한도 해제 대기 01:59:"))
        << fixture.field("batch_estimate").toStdString();
    // As with a login pause, the photograph that met the limit goes back to PENDING although the
    // worker reported STOPPED.
    EXPECT_EQ(cell(1, 2), "PENDING");
    EXPECT_TRUE(fixture.enabled("stop"));
    // The interval's pause button does not apply to this wait, and the settings that govern
    // waiting and retrying are locked until it is over.
    for (const char* off : {"full_start", "retry_failed", "pause", "resume_after_usage_limit",
                            "usage_limit_max_wait_hours", "retry_count"}) {
        EXPECT_FALSE(fixture.enabled(off)) << off;
    }
    // Entering the wait sends a single notice, and the ticks since then have added none.
    ASSERT_EQ(notices.lines.size(), 1U);
    EXPECT_EQ(notices.lines[0],
              "Morvane: " + usage_limit_wait_notice(window().run().usage_limit_resume_at()));

    fixture.click("stop");
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_FALSE(window().run().usage_limit_wait_active());
    EXPECT_FALSE(window().run().batch_active());
    EXPECT_EQ(fixture.field("remaining_wait"), "-");
    EXPECT_FALSE(fixture.enabled("stop"));
    EXPECT_TRUE(fixture.enabled("full_start")) << "the photograph that met the limit is still pending";
    // The two requests are those for a.jpg and b.png; ending the wait did not start b.png again.
    EXPECT_EQ(requests.count(), 2);
    EXPECT_TRUE(fixture.log_text().find("[USAGE_LIMIT_WAIT_CANCEL] reason=user_stop") != std::string::npos);

    // The stop has unlocked these options, and each change is written to the configuration
    // straight away.
    window().findChild<QCheckBox*>("resume_after_usage_limit")->setChecked(false);
    EXPECT_NE(fixture.saved_config().find("\"resume_after_usage_limit\": false"), std::string::npos);
    auto* max_wait = window().findChild<QSpinBox*>("usage_limit_max_wait_hours");
    ASSERT_NE(max_wait, nullptr);
    EXPECT_EQ(max_wait->value(), 24);
    max_wait->setValue(48);
    EXPECT_NE(fixture.saved_config().find("\"usage_limit_max_wait_hours\": 48"), std::string::npos);
}

TEST_F(RunStatesTest, TheReportCountsTheUsageLimitWaitsAndLinksAFailuresDiagnosticFolder) {
    fixture.config().usage_limit_wait_minutes = 0.02;  // the notice names no time: 1.2 s
    fixture.config().usage_limit_resume_margin_seconds = 0;
    // Without retries, the failure of c.jpg ends the batch and the report can be written.
    fixture.config().retry_count = 0;
    // The folder really exists below the fixture's root, and its path is put into the error line
    // of c.jpg further down.
    const std::filesystem::path diagnostics =
        fixture.root() / "logs" / "errors" / "20270103_124430_job2_DOWNLOAD";
    std::filesystem::create_directories(diagnostics);
    QSignalSpy requests(&window(), &MainWindow::testSingleRequested);
    log_in();
    fixture.click("full_start");
    succeed("a.jpg");
    emit worker().singleTestStarted("b.png");
    emit worker().singleTestFailed("USAGE_LIMIT_REACHED", "USAGE_LIMIT_REACHED: 사용 한도");
    emit worker().tableRowUpdated({"b.png", "STOPPED", "USAGE_LIMIT_REACHED: 사용 한도", "", ""});
    emit worker().photographEnded(end_of("b.png", "STOPPED", "USAGE_LIMIT_REACHED", "USAGE_LIMIT_REACHED: 사용 한도"));
    // The third request is b.png's second try, after a.jpg and its own first one. Ten seconds
    // leave ample room for a wait of little more than one.
    ASSERT_TRUE(wait_until([&] { return requests.count() == 3; }, 10000))
        << "b.png runs again after the wait";
    succeed("b.png");
    // The folder's path ends the error line after a separator; the report is expected to show it
    // as a link instead of plain text.
    const QString line =
        "DOWNLOAD_FILE_NOT_FOUND: 실패 | 오류 자료: " + QString::fromStdString(diagnostics.string());
    emit worker().singleTestStarted("c.jpg");
    emit worker().singleTestFailed("DOWNLOAD_FILE_NOT_FOUND", line);
    emit worker().tableRowUpdated({"c.jpg", "FAILED", line, "", ""});
    emit worker().photographEnded(end_of("c.jpg", "FAILED", "DOWNLOAD_FILE_NOT_FOUND", line));
    // A path alone is not enough: the report must also no longer be pending before the file is
    // read.
    ASSERT_TRUE(
        wait_until([&] { return window().latest_report().has_value() && !window().report_pending(); }));

    std::ifstream file(*window().latest_report());
    // The extra parentheses keep the compiler from reading this line as the declaration of a
    // function.
    const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // One wait of a second or two: it ends on the first one-second tick past its moment.
    EXPECT_NE(page.find("<dd class=\"usage_limit_waits\">1회, 00:00:0"), std::string::npos) << page;
    // From output/reports to logs/errors of the same runtime root.
    EXPECT_NE(page.find("<a href=\"../../logs/errors/20270103_124430_job2_DOWNLOAD\">오류 자료: "
                        "20270103_124430_job2_DOWNLOAD</a>"),
              std::string::npos)
        << page;
}

TEST_F(RunStatesTest, AFinishedBatchWritesItsReportTellsTheUserAndTheButtonOpensIt) {
    std::vector<std::filesystem::path> opened;
    RecordingNotifier notices;
    window().set_notifier(notices);
    window().set_folder_opener([&](const std::filesystem::path& path) {
        opened.push_back(path);
        return true;
    });
    EXPECT_FALSE(fixture.enabled("report_open"));
    log_in();
    fixture.click("full_start");
    succeed("a.jpg");
    fail("b.png", "DOWNLOAD_FILE_NOT_FOUND", "FAILED");
    succeed("c.jpg");
    // b.png failed once but is tried again after c.jpg, so the batch is not over yet.
    EXPECT_FALSE(fixture.enabled("report_open")) << "the retry pass is still to come";
    fail("b.png", "DOWNLOAD_FILE_NOT_FOUND", "FAILED");
    // The report appears some time after the last photograph has ended, hence the wait before its
    // path is read.
    ASSERT_TRUE(wait_until([&] { return fixture.enabled("report_open"); }));
    const auto page = window().latest_report();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->parent_path(), fixture.config().output_dir / "reports");
    // The table is written next to the page under the same name, with the extension .csv.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(*page).replace_extension(".csv")));
    fixture.click("report_open");
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{*page});
    // One notice for the whole batch: the first failure of b.png sent none of its own.
    ASSERT_EQ(notices.lines.size(), 1U);
    // b.png failed twice but counts once, so the totals are three photographs, two successes and
    // one failure.
    BatchReportTotals totals;
    totals.total = 3;
    totals.success = 2;
    totals.failed = 1;
    EXPECT_EQ(notices.lines[0], "Morvane: " + batch_end_notice(totals));
}

TEST_F(RunStatesTest, LeavingABatchDuringItsWaitEndsItWithItsReportAndNoticeAndTheWindowAsksFirst) {
    // Ten minutes are far longer than the test, so the interval cannot run out while the questions
    // are asked.
    fixture.config().batch_task_interval_seconds = 600;
    RecordingNotifier notices;
    window().set_notifier(notices);
    std::vector<QString> questions;
    bool close_confirmed = false;
    // The answer is captured by reference, so setting close_confirmed later changes what the
    // second close gets.
    window().set_close_confirmation([&](const QString& question) {
        questions.push_back(question);
        return close_confirmed;
    });
    log_in();
    // With a row selected, the disabled single test below can only be due to the waiting batch.
    table()->setCurrentCell(2, 0);
    fixture.click("full_start");
    succeed("a.jpg");
    ASSERT_TRUE(window().run().interval_wait_active());
    EXPECT_FALSE(fixture.enabled("single_test")) << "a waiting batch owns the next start";

    // Closing asks what stays pending; refused, the batch waits on.
    window().close();
    ASSERT_EQ(questions.size(), 1U);
    EXPECT_TRUE(questions[0].contains("남은 사진 2장")) << questions[0].toStdString();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(window().run().interval_wait_active());
    EXPECT_FALSE(fixture.enabled("report_open"));

    close_confirmed = true;
    window().close();
    // Confirming ends the batch at once, while its report is still to come.
    EXPECT_FALSE(window().run().batch_active());
    ASSERT_TRUE(wait_until([&] { return window().latest_report().has_value(); })) << "the batch's report";
    ASSERT_EQ(notices.lines.size(), 1U);
    EXPECT_TRUE(notices.lines[0].contains("미실행 2")) << notices.lines[0].toStdString();
    // Photographs that were never started keep PENDING; leaving the batch does not turn them into
    // failures.
    EXPECT_EQ(window().run().batch_status("b.png"), "PENDING");
    EXPECT_EQ(window().run().batch_status("c.jpg"), "PENDING");
}

TEST_F(RunStatesTest, APausedBatchSaysOnlyWhatToDoAndNoticesCanBeSwitchedOff) {
    RecordingNotifier notices;
    window().set_notifier(notices);
    log_in();
    fixture.click("full_start");
    fail("a.jpg", "LOGIN_REQUIRED", "STOPPED");
    ASSERT_TRUE(wait_until([&] { return fixture.enabled("report_open"); }))
        << "a paused batch has its report too";
    // Comparing the whole list shows that the pause sends its advice and no additional notice
    // about the end of the batch.
    EXPECT_EQ(notices.lines, std::vector<QString>{"Morvane: " + session_failure_advice("LOGIN_REQUIRED")});

    WindowFixture quiet;
    quiet.config().notify_on_batch_events = false;
    RecordingNotifier none;
    quiet.window().set_notifier(none);
    // The helpers of the test class act on its own window, so the signals for this second window
    // are emitted by hand.
    emit quiet.window().worker().browserOpened();
    emit quiet.window().worker().statusChanged("로그인 완료");
    quiet.click("full_start");
    emit quiet.window().worker().singleTestStarted("a.jpg");
    emit quiet.window().worker().singleTestFailed("LOGIN_REQUIRED", "LOGIN_REQUIRED: 실패");
    emit quiet.window().worker().tableRowUpdated({"a.jpg", "STOPPED", "LOGIN_REQUIRED: 실패", "", ""});
    emit quiet.window().worker().photographEnded(
        end_of("a.jpg", "STOPPED", "LOGIN_REQUIRED", "LOGIN_REQUIRED: 실패"));
    // Waiting for the report first gives a notice time to arrive, so the empty list below means
    // something.
    ASSERT_TRUE(wait_until([&] { return quiet.enabled("report_open"); }));
    EXPECT_TRUE(none.lines.empty());
}

TEST(MainWindowCloseTest, ClosingWaitsUntilTheWorkerHasShutDown) {
    WindowFixture fixture;
    MainWindow& window = fixture.window(MainWindow::WorkerThread::Start);
    // Closing has something to wait for only once the thread is running.
    ASSERT_TRUE(wait_until([&] { return window.worker().isRunning(); }));
    fixture.click("exit");
    // The first close is refused while the worker shuts down, then the window closes by itself.
    EXPECT_FALSE(window.isEnabled());
    // The test does not close the window a second time; it has to disappear on its own, and the
    // long limit allows for a slow shutdown.
    ASSERT_TRUE(wait_until([&] { return !window.isVisible(); }, 30000));
    EXPECT_TRUE(window.worker().wait(10000));
    // The controls were evaluated again while the window was disabled, and agreed with the rules.
    const std::string log = fixture.log_text();
    EXPECT_NE(log.find("reason=browser_closed"), std::string::npos);
    EXPECT_EQ(log.find("MISMATCH"), std::string::npos);
}

}  // namespace
}  // namespace morvane::ui
