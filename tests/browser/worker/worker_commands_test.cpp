// The worker's browser commands against the simulator in real Chromium.

#include "worker_fixture.h"

namespace morvane::testing {
namespace {

using WorkerCommandsTest = WorkerTest;

// One worker and one profile folder go through open, login check, close, a second open, an idle
// cancel and shutdown. Each step after the first clears the recorder beforehand, so the exact list
// comparisons see the events of that step alone.
TEST_F(WorkerCommandsTest, OpensChecksTheLoginClosesAndOpensAgainOnTheSameProfile) {
    test::SimProcess sim;
    start_worker(config_for(BrowserMode::EXTERNAL, sim.base_url()));

    ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
    EXPECT_EQ(finished("OPEN"), "done:OPEN:LOGIN_OK");
    // These must appear in this order, but other events may lie between them, since
    // first_missing_in_order returns the first one it cannot place and an empty string when none
    // is missing. The check, close, cancel and shutdown steps below compare the whole list
    // instead, so there an extra event fails the test.
    const std::vector<std::string> opening = {"stage:브라우저 실행 중",
                                              "status:브라우저 실행 중",
                                              "progress:10",
                                              "opened",
                                              "status:Google Chrome 실행 중",
                                              "stage:ChatGPT 연결 중",
                                              "status:ChatGPT 연결 중",
                                              "progress:15",
                                              "status:로그인 완료"};
    EXPECT_EQ(recorder->first_missing_in_order(opening), "");
    EXPECT_TRUE(recorder->starting_with("error:").empty());
    EXPECT_TRUE(worker->browser_running());
    // The lock file marks the profile as in use. It has to exist while the browser runs and be
    // gone after a close, or the next open on this folder would find it taken.
    EXPECT_TRUE(std::filesystem::exists(profile_dir(BrowserMode::EXTERNAL) / ".morvane.lock"));

    recorder->clear();
    ASSERT_TRUE(run_command([&] { worker->check_login(); }, "CHECK_LOGIN"));
    EXPECT_EQ(recorder->events(),
              (std::vector<std::string>{"stage:로그인 확인 중", "status:로그인 확인 중", "progress:15",
                                        "status:로그인 완료", "done:CHECK_LOGIN:LOGIN_OK"}));

    recorder->clear();
    ASSERT_TRUE(run_command([&] { worker->close_browser(); }, "CLOSE"));
    EXPECT_EQ(recorder->events(),
              (std::vector<std::string>{"status:브라우저 종료", "closed", "done:CLOSE:"}));
    EXPECT_FALSE(worker->browser_running());
    EXPECT_FALSE(std::filesystem::exists(profile_dir(BrowserMode::EXTERNAL) / ".morvane.lock"));
    // This looks at the system's processes, so it holds independently of what the worker reports
    // about itself.
    EXPECT_FALSE(browser_pid());

    // A page that asks for a login: reported as the status and as an error naming it.
    AppConfig logged_out = worker->config();
    // Only the address changes. The copy of the worker's own config keeps the profile folder, so
    // this open reuses the profile that was just released.
    logged_out.chatgpt_url = sim.url("?scenario=logged_out");
    worker->set_config(logged_out);
    recorder->clear();
    ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
    // A missing login is an outcome of the command and not a reason to leave it unfinished: the
    // done event still arrives, which is why run_command returns true here.
    EXPECT_EQ(finished("OPEN"), "done:OPEN:LOGIN_REQUIRED");
    EXPECT_NE(recorder->find("status:로그인 필요"), std::string::npos);
    EXPECT_EQ(recorder->starting_with("error:"), std::vector<std::string>{"error:LOGIN_REQUIRED"});

    // A cancel while idle only says so.
    recorder->clear();
    ASSERT_TRUE(run_command([&] { worker->cancel_current_test(); }, "CANCEL"));
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"status:현재 작업 중지 요청", "done:CANCEL:"}));

    // Shutdown closes the browser and ends the thread.
    recorder->clear();
    worker->shutdown();
    ASSERT_TRUE(recorder->wait_for("shutdown"));
    // Shutdown sends no done event, so the test waits for "shutdown" itself and not through
    // run_command.
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"status:브라우저 종료", "closed", "shutdown"}));
    EXPECT_TRUE(worker->wait(10000));
    EXPECT_FALSE(browser_pid());
    EXPECT_FALSE(std::filesystem::exists(profile_dir(BrowserMode::EXTERNAL) / ".morvane.lock"));
}

// Each round kills the browser behind the worker's back, then checks the single error, the closing
// events and a fresh open on the freed profile.
TEST_F(WorkerCommandsTest, ABrowserClosedByHandWhileIdleIsReportedOnceAndItsProfileIsFreedForTheNextOpen) {
    test::SimProcess sim;
    const struct {
        BrowserMode mode;
        std::string code;
        std::vector<std::string> after_error;
    } cases[] = {
        // The external browser's exit is seen by the manager; the queued close then reports the end.
        {BrowserMode::EXTERNAL, "BROWSER_PROCESS_EXITED", {"status:브라우저 종료", "closed", "done:CLOSE:"}},
        // The driver's own Chromium reports its end at once, and the queued close once more.
        {BrowserMode::DRIVER,
         "BROWSER_CLOSED",
         {"status:브라우저 종료", "closed", "status:브라우저 종료", "closed", "done:CLOSE:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mode_name(c.mode));
        // A new worker starts for each mode on the same root. The shutdown and wait at the end of
        // the round have to come first, because this call replaces the previous worker.
        start_worker(config_for(c.mode, sim.base_url()));
        ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
        ASSERT_EQ(finished("OPEN"), "done:OPEN:LOGIN_OK");
        const std::optional<pid_t> pid = browser_pid();
        ASSERT_TRUE(pid);

        // Clearing has to come before the signal, or the events of the exit could be wiped along
        // with the old ones.
        recorder->clear();
        ::kill(*pid, SIGTERM);  // as the system ends a browser whose last window was closed
        // No close was requested by the test. The worker queues one itself after losing the
        // browser, and its done event ends the sequence, so waiting for it means the whole
        // sequence has been recorded.
        ASSERT_TRUE(recorder->wait_until([&] { return !finished("CLOSE").empty(); }));
        const std::vector<std::string> errors = recorder->starting_with("error:");
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_TRUE(errors[0].starts_with("error:" + c.code + ": ")) << errors[0];
        // Only closing events are kept, in their recorded order. The error and its status line are
        // left out here and checked on their own.
        std::vector<std::string> after_error;
        for (const std::string& event : recorder->events()) {
            if (event == "status:브라우저 종료" || event == "closed" || event.starts_with("done:")) {
                after_error.push_back(event);
            }
        }
        EXPECT_EQ(after_error, c.after_error);
        // find returns positions, so the status has to follow its error directly: an error at
        // index 0 needs its status at index 1.
        EXPECT_EQ(recorder->find("status:오류: " + c.code), recorder->find(errors[0]) + 1);
        EXPECT_FALSE(worker->browser_running());
        EXPECT_FALSE(std::filesystem::exists(profile_dir(c.mode) / ".morvane.lock"));

        recorder->clear();
        ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
        EXPECT_EQ(finished("OPEN"), "done:OPEN:LOGIN_OK");
        EXPECT_TRUE(std::filesystem::exists(profile_dir(c.mode) / ".morvane.lock"));
        worker->shutdown();
        ASSERT_TRUE(recorder->wait_for("shutdown"));
        worker->wait();
        // The recorder was last cleared before the reopen, so this covers both the reopen and the
        // shutdown: a close that was asked for must not be reported as a lost browser.
        EXPECT_EQ(recorder->starting_with("error:").size(), 0U);
        EXPECT_FALSE(browser_pid());
    }
}

}  // namespace
}  // namespace morvane::testing
