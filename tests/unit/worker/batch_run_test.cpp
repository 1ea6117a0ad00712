// The batch run driven through the worker's signal sequence, on a real input folder.

#include "worker/batch_run.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>
#include <fstream>

#include "batch_run_fixture.h"
#include "error_detector/error_artifacts.h"
#include "path_text/path_text.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using batch_test::BatchRunTest;
using batch_test::ENDED;
using batch_test::ended;
using batch_test::worker_meets_limit;

// Feeds a BatchRun the slots a worker would call and watches what it asks for in return. A test
// makes the run ready, starts it, sees a name arrive in `requested`, answers with that
// photograph's end, and the run then starts the next one, waits, pauses or ends the batch. Clocks
// are plain values and ticks are direct calls, so a wait costs no real time, but the clock must be
// moved before the tick that is to notice it. Tables of cases that need a clean history build a
// run or scene for each case.
TEST_F(BatchRunTest, AnIntervalFollowsEachSuccessCountingDownAndAFailureStartsTheNextAtOnce) {
    ready({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    std::vector<int> remaining;
    QObject::connect(&run, &BatchRun::intervalRemainingChanged, &run, [&](int s) { remaining.push_back(s); });

    ASSERT_TRUE(run.start_all(120));
    EXPECT_EQ(requested, std::vector<std::string>{"a.jpg"});
    EXPECT_TRUE(run.photograph_running());
    EXPECT_FALSE(run.can_start_all()) << "nothing starts while a photograph runs";
    worker_succeeds("a.jpg");
    EXPECT_TRUE(run.interval_wait_active());
    EXPECT_EQ(run.current_stage(), QStringLiteral("다음 사진 작업 대기 중"));
    EXPECT_FALSE(run.photograph_running());
    EXPECT_EQ(requested.size(), 1U);
    // A wait leaves no photograph running, yet a second start has to be refused, or two starts
    // would compete for b.jpg.
    EXPECT_FALSE(run.start_all(120)) << "the waiting batch owns the next start";
    EXPECT_EQ(requested.size(), 1U);

    // The 119 ticks report 119 down to 1 and start nothing. The tick at 120 s reports 0, ends the
    // wait and requests b.jpg, so the boundary second itself belongs to the start.
    for (int second = 1; second <= 119; ++second) {
        now += 1s;
        run.interval_tick();
    }
    EXPECT_EQ(requested.size(), 1U);
    EXPECT_EQ(remaining.front(), 119);
    EXPECT_EQ(remaining.back(), 1);
    now += 1s;
    run.interval_tick();
    EXPECT_EQ(remaining.back(), 0);
    EXPECT_FALSE(run.interval_wait_active());
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg"}));

    // Only a success is followed by the wait: c.jpg is requested inside the call that reports
    // b.jpg's failure, with no tick between.
    worker_fails("b.jpg", "DOWNLOAD_FILE_NOT_FOUND", "FAILED");
    EXPECT_FALSE(run.interval_wait_active());
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));

    // A cancel during a wait ends the batch and still asks the worker to stop.
    worker_succeeds("c.jpg");
    ASSERT_TRUE(run.interval_wait_active());
    run.cancel();
    EXPECT_FALSE(run.interval_wait_active());
    EXPECT_FALSE(run.batch_active());
    EXPECT_TRUE(run.queue().empty());
    EXPECT_EQ(cancel_requests, 1);
    // Well past the 120 s interval, so a deadline that survived the cancel would fire at this tick
    // and request d.jpg.
    now += 200s;
    run.interval_tick();
    EXPECT_EQ(requested.size(), 3U);
    EXPECT_EQ(status("d.jpg"), "PENDING");
    // Four in total: d.jpg pending, a.jpg and c.jpg succeeded, b.jpg failed. The cancel left d.jpg
    // as it was.
    EXPECT_EQ(run.counts(), (BatchCounts{4, 1, 0, 2, 1, 0}));
}

// Pausing holds back the start but does not stretch the wait. The interval is 60 s; 10 s pass
// before the pause and 300 s during it, so the wait is long over on resuming, and one tick is
// enough to request b.jpg.
TEST_F(BatchRunTest, APauseLongerThanTheIntervalStartsTheNextPhotographAtTheFirstTickAfterResuming) {
    ready({"a.jpg", "b.jpg"});
    ASSERT_TRUE(run.start_all(60));
    worker_succeeds("a.jpg");
    now += 10s;
    run.interval_tick();
    run.toggle_pause();
    EXPECT_TRUE(run.interval_wait_paused());
    now += 300s;
    run.interval_tick();  // a paused wait does not tick
    EXPECT_EQ(requested.size(), 1U);
    // Resuming only lifts the pause. The request comes from the tick that follows, which is why
    // the count is still 1 here.
    run.toggle_pause();
    EXPECT_FALSE(run.interval_wait_paused());
    EXPECT_EQ(requested.size(), 1U);
    run.interval_tick();
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// Under the default policy a LOGIN_REQUIRED failure does not hold up the batch: c.jpg follows at
// once. The photograph itself ends STOPPED, which is neither pending nor failed, so start_all and
// retry_failed both find nothing to run and return false.
TEST_F(BatchRunTest, AStopRequiredFailureInTheMiddleEndsStoppedAndNeitherStartNorRetryPicksItUp) {
    ready({"a.jpg", "b.jpg", "c.jpg"});
    ASSERT_TRUE(run.start_all(0));
    worker_succeeds("a.jpg");
    worker_fails("b.jpg", "LOGIN_REQUIRED", "STOPPED");
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    worker_succeeds("c.jpg");
    EXPECT_FALSE(run.batch_active());
    EXPECT_EQ(status("b.jpg"), "STOPPED");
    EXPECT_EQ(run.rows()[1].status, QStringLiteral("STOPPED"));
    // The stopped b.jpg is in the total and in none of the other counts, so 2 successes stand
    // against a total of 3. Don't expect the counts to add up to the total.
    EXPECT_EQ(run.counts(), (BatchCounts{3, 0, 0, 2, 0, 0}));
    EXPECT_FALSE(run.start_all(0));
    EXPECT_FALSE(run.retry_failed(0));
    EXPECT_EQ(requested.size(), 3U);
}

// With pause_on_session_failure the batch ends at the failure and the photograph that met it goes
// back to PENDING, together with those not yet tried. That is what lets a later start_all begin
// with b.jpg instead of passing over it.
TEST_F(BatchRunTest, ASessionFailurePausesWithTheRestPendingAndFullStartContinuesFromThatPhotograph) {
    ready({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    std::vector<QString> errors;
    QObject::connect(&run, &BatchRun::errorShown, &run, [&](const QString& line) { errors.push_back(line); });
    run.set_policy({.pause_on_session_failure = true});
    ASSERT_TRUE(run.start_all(60));
    worker_succeeds("a.jpg");
    now += 60s;
    run.interval_tick();
    worker_fails("b.jpg", "USAGE_LIMIT", "STOPPED");

    EXPECT_FALSE(run.batch_active());
    EXPECT_FALSE(run.photograph_running());
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    for (const char* name : {"b.jpg", "c.jpg", "d.jpg", "e.jpg"}) EXPECT_EQ(status(name), "PENDING") << name;
    EXPECT_EQ(run.rows()[1].status, QStringLiteral("PENDING"));
    // The row is pending again but keeps the error line, so the list still shows what interrupted
    // this photograph.
    EXPECT_EQ(run.rows()[1].error_message, QStringLiteral("USAGE_LIMIT: failed"));
    // The batch is already over when the status is asked for, but b.jpg ran as part of it and must
    // not be recorded as a single test.
    EXPECT_FALSE(run.last_single_test_status(QStringLiteral("b.jpg")));
    EXPECT_EQ(run.counts(), (BatchCounts{5, 4, 0, 1, 0, 0}));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), session_failure_advice(QStringLiteral("USAGE_LIMIT")));
    EXPECT_TRUE(errors.back().startsWith(QStringLiteral("USAGE_LIMIT: 일괄 작업을 멈췄습니다.")));
    EXPECT_FALSE(errors.back().contains(QLatin1Char('\n')));
    // Ten times the 60 s interval, to show that no wait is left behind to start c.jpg.
    now += 600s;
    run.interval_tick();
    EXPECT_EQ(requested.size(), 2U) << "a paused batch starts nothing more";

    // Cleared so that the comparison below sees the second batch alone: b.jpg first, and a.jpg,
    // already a success, not run again.
    requested.clear();
    ASSERT_TRUE(run.start_all(0));
    for (const char* name : {"b.jpg", "c.jpg", "d.jpg", "e.jpg"}) worker_succeeds(name);
    EXPECT_EQ(requested, (std::vector<std::string>{"b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    EXPECT_EQ(run.counts(), (BatchCounts{5, 0, 0, 5, 0, 0}));
}

// Two conditions must both hold for a pause: the policy asks for it and the code is a session
// failure. The first two cases have a session failure with the policy off, the other three have
// the policy on with a code that concerns one photograph. The job status does not decide it, since
// STOPPED appears on both sides.
TEST_F(BatchRunTest, EveryPhotographIsTriedWhenThePauseIsOffOrTheFailureBelongsToOnePhotograph) {
    const struct {
        bool pause;
        const char* code;
        const char* job_status;
    } cases[] = {
        {false, "USAGE_LIMIT", "STOPPED"},   {false, "LOGIN_REQUIRED", "STOPPED"},
        {true, "POLICY_REFUSAL", "STOPPED"}, {true, "IMAGE_GENERATION_FAILED", "STOPPED"},
        {true, "TIMEOUT", "FAILED"},
    };
    add_photos({"a.jpg", "b.jpg", "c.jpg"});
    for (const auto& c : cases) {
        // A run of its own for each case: statuses are kept by name, so a run used before would
        // have no pending photographs left to start.
        BatchRun batch;
        std::vector<std::string> started;
        QObject::connect(&batch, &BatchRun::testSingleRequested, &batch,
                         [&](const QString& path, const QString&) {
                             started.push_back(fs::path(path.toStdString()).filename().string());
                         });
        ASSERT_TRUE(batch.refresh(input()));
        batch.on_browser_opened();
        batch.on_status_changed(QStringLiteral("로그인 완료"));
        batch.set_prompt(QStringLiteral("prompt"));
        batch.set_policy({.pause_on_session_failure = c.pause});
        ASSERT_TRUE(batch.start_all(0));
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            const QString shown = QString::fromUtf8(name);
            batch.on_test_started(shown);
            batch.on_current_file_changed(shown);
            const QString line = QString::fromUtf8(c.code) + QStringLiteral(": failed");
            batch.on_photograph_ended(
                ended(name, QString::fromUtf8(c.job_status), QString::fromUtf8(c.code), line));
        }
        EXPECT_EQ(started, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"})) << c.code << " " << c.pause;
        // Having been requested is not enough. Each photograph must also have reached an end,
        // rather than having been put back to pending as a pause would do.
        EXPECT_EQ(batch.counts().pending, 0) << c.code << " " << c.pause;
    }
}

// When the browser ends under a running photograph, the batch stays active, puts the photograph
// back to pending and asks for the browser to be opened. The outcome of opening and of the login
// check then decides: a confirmed login runs a.jpg again, anything else in the table pauses the
// batch. A failed check is reported as BROWSER_CLOSED, while LOGIN_REQUIRED keeps its own code.
TEST_F(BatchRunTest, TheBrowserEndingMidBatchIsReopenedOnceAndWhatTheReopeningMeetsDecides) {
    const struct {
        const char* met;
        bool opens;
        const char* login;        ///< what the login check reports; nullptr: none is asked for
        const char* paused_code;  ///< the session failure the batch pauses with; nullptr: it goes on
    } cases[] = {
        {"a confirmed login", true, "LOGIN_OK", nullptr},
        {"a browser that does not start", false, nullptr, "BROWSER_CLOSED"},
        {"a login that is not confirmed", true, "LOGIN_REQUIRED", "LOGIN_REQUIRED"},
        {"a check that fails", true, "CDP_CONNECTION_FAILED", "BROWSER_CLOSED"},
    };
    add_photos({"a.jpg", "b.jpg", "c.jpg"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.met);
        BatchRun batch;
        std::vector<std::string> started;
        std::vector<std::string> asked;
        QObject::connect(&batch, &BatchRun::testSingleRequested, &batch,
                         [&](const QString& path, const QString&) {
                             started.push_back(fs::path(path.toStdString()).filename().string());
                         });
        QObject::connect(&batch, &BatchRun::openBrowserRequested, &batch, [&] { asked.push_back("OPEN"); });
        QObject::connect(&batch, &BatchRun::loginCheckRequested, &batch,
                         [&] { asked.push_back("CHECK_LOGIN"); });
        ASSERT_TRUE(batch.refresh(input()));
        batch.on_browser_opened();
        batch.on_status_changed(QStringLiteral("로그인 완료"));
        batch.set_prompt(QStringLiteral("prompt"));
        ASSERT_TRUE(batch.start_all(0));
        batch.on_test_started(QStringLiteral("a.jpg"));
        batch.on_current_file_changed(QStringLiteral("a.jpg"));
        // The worker's order: the browser's end, the photograph's failure, then the queued close.
        batch.on_error(QStringLiteral("BROWSER_CLOSED: gone"));
        // The close is reported twice, before and after the photograph's end, and then its command
        // finishes. One OPEN must come of all this; a request for each report would open the
        // browser repeatedly.
        batch.on_browser_closed();
        PhotographEnd end =
            ended("a.jpg", "STOPPED", "BROWSER_CLOSED", QStringLiteral("BROWSER_CLOSED: gone"));
        end.source_path = QString::fromStdString((input() / "a.jpg").string());
        batch.on_photograph_ended(end);
        batch.on_browser_closed();
        batch.on_command_finished(QStringLiteral("CLOSE"), {});
        EXPECT_EQ(asked, std::vector<std::string>{"OPEN"});
        EXPECT_TRUE(batch.batch_active());
        EXPECT_EQ(batch.batch_status(QStringLiteral("a.jpg")), "PENDING");

        // A browser that opens also reports itself open and logged in before its command finishes.
        // The batch still asks for a login check of its own and waits for that answer before it
        // starts anything.
        if (c.opens) {
            batch.on_browser_opened();
            batch.on_status_changed(QStringLiteral("로그인 완료"));
        }
        batch.on_command_finished(QStringLiteral("OPEN"), c.opens ? "LOGIN_OK" : "BROWSER_LAUNCH_FAILED");
        if (c.login) batch.on_command_finished(QStringLiteral("CHECK_LOGIN"), QString::fromUtf8(c.login));
        // A successful opening leads to a second request, CHECK_LOGIN. A failed one ends the
        // matter with OPEN alone, as there is no browser in which to check a login.
        EXPECT_EQ(asked.size(), c.login ? 2U : 1U);
        if (!c.paused_code) {
            EXPECT_EQ(started, (std::vector<std::string>{"a.jpg", "a.jpg"})) << "the same photograph again";
            // The second attempt succeeds and the batch moves on to b.jpg, so the interruption has
            // cost a.jpg neither its place nor its result.
            batch.on_test_started(QStringLiteral("a.jpg"));
            batch.on_photograph_ended(ended("a.jpg", "SUCCESS"));
            EXPECT_EQ(started, (std::vector<std::string>{"a.jpg", "a.jpg", "b.jpg"}));
            continue;
        }
        EXPECT_EQ(started, std::vector<std::string>{"a.jpg"});
        EXPECT_FALSE(batch.batch_active());
        EXPECT_EQ(batch.last_shown_error(), session_failure_advice(QString::fromUtf8(c.paused_code)));
        // All three are pending, a.jpg included although it was started, so start_all can take
        // them up again later.
        EXPECT_EQ(batch.counts(), (BatchCounts{3, 3, 0, 0, 0, 0})) << "nothing untried is failed";
    }
}

// Between photographs there is no failed job to tell why the browser went. The error reported
// before the close makes the difference: with BROWSER_PROCESS_EXITED the batch reopens the
// browser, while a close without an error counts as the user's and pauses the batch.
TEST_F(BatchRunTest, ABrowserGoneDuringAnIntervalWaitIsReopenedWhenItEndedByItselfAndLeftClosedByTheUser) {
    const struct {
        const char* how;
        const char* error;  ///< the worker's report of the end; none when the user closed it
    } cases[] = {{"ended by itself", "BROWSER_PROCESS_EXITED: gone"}, {"closed by the user", nullptr}};
    add_photos({"a.jpg", "b.jpg"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Both cases read the fixture's clock, which keeps the 60 s added by the first. That does
        // no harm, because a wait is measured from the time at which it begins.
        BatchRun batch{nullptr, [this] { return now; }};
        std::vector<std::string> started;
        int opens = 0;
        QObject::connect(&batch, &BatchRun::testSingleRequested, &batch,
                         [&](const QString& path, const QString&) {
                             started.push_back(fs::path(path.toStdString()).filename().string());
                         });
        QObject::connect(&batch, &BatchRun::openBrowserRequested, &batch, [&] { ++opens; });
        ASSERT_TRUE(batch.refresh(input()));
        batch.on_browser_opened();
        batch.on_status_changed(QStringLiteral("로그인 완료"));
        batch.set_prompt(QStringLiteral("prompt"));
        ASSERT_TRUE(batch.start_all(60));
        batch.on_test_started(QStringLiteral("a.jpg"));
        batch.on_photograph_ended(ended("a.jpg", "SUCCESS"));
        if (c.error) batch.on_error(QString::fromUtf8(c.error));
        batch.on_browser_closed();
        // The interval runs out while the browser is closed. This is the tick that would otherwise
        // send b.jpg, so b.jpg must still be pending after it.
        now += 60s;
        batch.interval_tick();
        EXPECT_EQ(started, std::vector<std::string>{"a.jpg"}) << "b.jpg is not sent to a closed browser";
        EXPECT_EQ(batch.batch_status(QStringLiteral("b.jpg")), "PENDING");
        if (!c.error) {
            EXPECT_EQ(opens, 0);
            EXPECT_FALSE(batch.batch_active());
            EXPECT_EQ(batch.last_shown_error(), session_failure_advice(QStringLiteral("BROWSER_CLOSED")));
            continue;
        }
        EXPECT_EQ(opens, 1);
        // Here the login status arrives after OPEN has finished, and b.jpg still starts once the
        // check reports LOGIN_OK. a.jpg had succeeded before the browser went, so it is not
        // repeated.
        batch.on_browser_opened();
        batch.on_command_finished(QStringLiteral("OPEN"), QStringLiteral("LOGIN_OK"));
        batch.on_status_changed(QStringLiteral("로그인 완료"));
        batch.on_command_finished(QStringLiteral("CHECK_LOGIN"), QStringLiteral("LOGIN_OK"));
        EXPECT_EQ(started, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    }
}

TEST_F(BatchRunTest, AfterTheQueueRecoverableFailuresRunAgainWithTheIntervalAndARefusalNever) {
    ready({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    run.set_policy({.retry_passes = 2});
    ASSERT_TRUE(run.start_all(30));
    worker_succeeds("a.jpg");
    now += 30s;
    run.interval_tick();
    worker_fails("b.jpg", "TIMEOUT", "FAILED");
    worker_fails("c.jpg", "POLICY_REFUSAL", "STOPPED");
    worker_succeeds("d.jpg");
    // The first pass waits the interval after d's success, then runs b alone.
    ASSERT_TRUE(run.interval_wait_active());
    // Four requests, one for each photograph: b.jpg's failure did not bring it back before c.jpg
    // and d.jpg had their turns.
    EXPECT_EQ(requested.size(), 4U);
    EXPECT_EQ(run.rows()[1].error_message, QStringLiteral("재시도 1/2회차 대기 | TIMEOUT: failed"));
    now += 30s;
    run.interval_tick();
    EXPECT_EQ(requested.back(), "b.jpg");
    worker_fails("b.jpg", "DOWNLOAD_FILE_NOT_FOUND", "FAILED");
    // Its end in the first pass, and that it waits for the second.
    EXPECT_EQ(run.rows()[1].error_message,
              QStringLiteral("재시도 2/2회차 대기 | 재시도 1/2회차 | DOWNLOAD_FILE_NOT_FOUND: failed"));
    // A pass begins with the interval even after a failure.
    ASSERT_TRUE(run.interval_wait_active());
    EXPECT_TRUE(run.batch_active());
    now += 30s;
    run.interval_tick();
    worker_succeeds("b.jpg");

    EXPECT_FALSE(run.batch_active());
    // b.jpg appears three times, its first run and two passes; c.jpg appears once.
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "b.jpg", "b.jpg"}));
    EXPECT_EQ(status("b.jpg"), "SUCCESS");
    // The refusal shows its stopped job and waits for "실패 항목 재시도" alone.
    EXPECT_EQ(run.rows()[2].status, QStringLiteral("STOPPED"));
    EXPECT_EQ(status("c.jpg"), "FAILED");
    // After the success the row drops the error but still names the pass in which it was reached.
    // d.jpg, which needed no retry, has an empty message.
    EXPECT_EQ(run.rows()[1].error_message, QStringLiteral("재시도 2/2회차"));
    EXPECT_EQ(run.rows()[3].error_message, QString());
    EXPECT_EQ(run.counts(), (BatchCounts{4, 0, 0, 3, 1, 0}));
    // Nothing is pending, so a full start is refused. The row of c.jpg shows STOPPED while its
    // batch status is FAILED, and it is the batch status that lets retry_failed take it.
    EXPECT_FALSE(run.start_all(0));
    ASSERT_TRUE(run.retry_failed(0));
    EXPECT_EQ(requested.back(), "c.jpg");
}

// A photograph that fails each time must not keep the batch alive. With n passes b.jpg runs 1 + n
// times, so three passes give a.jpg followed by b.jpg four times, and the batch ends once with
// b.jpg still FAILED.
TEST_F(BatchRunTest, APhotographThatKeepsFailingRunsOnceMoreForEachRetryPassAndTheBatchThenEnds) {
    add_photos({"a.jpg", "b.jpg"});
    for (const int passes : {0, 1, 3}) {
        BatchRun batch;
        std::vector<std::string> started;
        int batch_ends = 0;
        QObject::connect(&batch, &BatchRun::testSingleRequested, &batch,
                         [&](const QString& path, const QString&) {
                             started.push_back(fs::path(path.toStdString()).filename().string());
                         });
        QObject::connect(&batch, &BatchRun::batchEnded, &batch, [&] { ++batch_ends; });
        ASSERT_TRUE(batch.refresh(input()));
        batch.on_browser_opened();
        batch.on_status_changed(QStringLiteral("로그인 완료"));
        batch.set_prompt(QStringLiteral("prompt"));
        batch.set_policy({.retry_passes = passes});
        ASSERT_TRUE(batch.start_all(0));
        // The expected runs number passes + 2: one for a.jpg and passes + 1 for b.jpg. The bound
        // lets one more through, so an extra retry shows up in `started`, while endless retries
        // cannot hang the test.
        for (int attempt = 0; batch.photograph_running() && attempt <= passes + 2; ++attempt) {
            const std::string shown = batch.current_file().toStdString();
            // The run names its current file as soon as it has requested it, so the loop can
            // answer without first sending on_test_started.
            if (shown == "a.jpg") {
                batch.on_photograph_ended(ended(shown, "SUCCESS"));
            } else {
                batch.on_photograph_ended(
                    ended(shown, "FAILED", "TIMEOUT", QStringLiteral("TIMEOUT: failed")));
            }
        }
        std::vector<std::string> expected{"a.jpg", "b.jpg"};
        expected.insert(expected.end(), static_cast<std::size_t>(passes), "b.jpg");
        EXPECT_EQ(started, expected) << passes;
        EXPECT_EQ(batch_ends, 1) << passes;
        EXPECT_FALSE(batch.batch_active()) << passes;
        EXPECT_EQ(batch.batch_status(QStringLiteral("b.jpg")), QStringLiteral("FAILED")) << passes;
    }
}

// The estimate is the mean time of the successes times the photographs left, plus the intervals
// still to come. Times are taken from the injected clock: the records from ended() say 60 s, yet
// a.jpg counts with the 100 s that passed. Until the first success there is no mean, and the
// estimate is shown as a dash.
TEST_F(BatchRunTest, TheEstimateFollowsFinishedPhotographsAndIntervalWaitsWithFailuresApart) {
    ready({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    EXPECT_EQ(estimate_text(run.estimate()), QStringLiteral("-"));
    ASSERT_TRUE(run.start_all(60));
    now += 100s;
    EXPECT_EQ(estimate_text(run.estimate()), QStringLiteral("-")) << "nothing has finished yet";
    EXPECT_EQ(estimate_fields(run.estimate()), "eta=-");
    worker_succeeds("a.jpg");
    // Three photographs of 100 s ahead, the wait under way and two more waits.
    EXPECT_EQ(run.estimate(), (BatchEstimate{1, 0, 4, 100.0, 300.0 + 60.0 + 120.0, std::nullopt}));
    EXPECT_EQ(estimate_text(run.estimate()),
              QStringLiteral("완료 1/4 · 실패 0 · 평균 100초/장 · 남은 시간 약 00:08:00"));
    // The wait under way shrinks with the clock: 480 s less the 20 s that have passed.
    now += 20s;
    run.interval_tick();
    EXPECT_EQ(run.estimate().remaining_seconds, 460.0);
    // The interval is now over and b.jpg starts, so what follows is measured from a running
    // photograph instead of a wait.
    now += 40s;
    run.interval_tick();
    now += 30s;
    // b has run 30 s of its expected 100; c and d still wait their interval.
    EXPECT_EQ(run.estimate().remaining_seconds, 70.0 + 200.0 + 120.0);
    // b.jpg fails after 50 s in all. The mean stays at 100 s, as an early failure says nothing
    // about how long a finished photograph takes, and c.jpg starts at once.
    now += 20s;
    worker_fails("b.jpg", "TIMEOUT", "FAILED");
    EXPECT_EQ(run.estimate().failed, 1);
    EXPECT_EQ(run.estimate().mean_seconds, 100.0) << "a failure does not count in the mean";
    now += 200s;
    worker_succeeds("c.jpg");
    // c.jpg took 200 s, so the mean is (100 + 200) / 2 = 150. Ahead are d.jpg at 150 s and one
    // interval of 60 s: 210 s, shown as 00:03:30.
    EXPECT_EQ(run.estimate(), (BatchEstimate{2, 1, 4, 150.0, 150.0 + 60.0, std::nullopt}));
    EXPECT_EQ(estimate_fields(run.estimate()), "done=2/4 failed=1 mean=150s eta=00:03:30");
    now += 60s;
    run.interval_tick();
    now += 150s;
    worker_succeeds("d.jpg");
    // Three successes of 100, 200 and 150 s. Nothing is left to run and no interval follows the
    // last photograph, so the remaining time is exactly 0.
    EXPECT_EQ(run.estimate(), (BatchEstimate{3, 1, 4, (100.0 + 200.0 + 150.0) / 3, 0.0, std::nullopt}));
}

// A limit that says when it lifts turns into a wait instead of a pause, even with
// pause_on_session_failure on. The batch stays active with no photograph running, the one that met
// the limit goes back to pending, and it is requested again before c.jpg when the wait is over.
TEST_F(BatchRunTest, AStatedUsageLimitIsWaitedOutWithACountdownAndTheSamePhotographRunsAgain) {
    ready({"a.jpg", "b.jpg", "c.jpg"});
    int started_notices = 0;
    QObject::connect(&run, &BatchRun::usageLimitWaitStarted, &run,
                     [&](const QDateTime&) { ++started_notices; });
    run.set_policy({.pause_on_session_failure = true,
                    .resume_after_usage_limit = true,
                    .usage_limit_max_waits = 3,
                    .usage_limit_margin_seconds = 60});
    ASSERT_TRUE(run.start_all(0));
    worker_succeeds("a.jpg");
    worker_meets_limit(run, "b.jpg", QStringLiteral("한도에 도달했습니다. 2분 후에 다시 시도하세요."));

    ASSERT_TRUE(run.usage_limit_wait_active());
    EXPECT_TRUE(run.batch_active());
    EXPECT_FALSE(run.photograph_running());
    EXPECT_EQ(started_notices, 1);
    EXPECT_EQ(run.usage_limit_wait_seconds(), 180) << "the stated two minutes and the margin";
    EXPECT_EQ(run.usage_limit_resume_at(), wall.addSecs(180));
    EXPECT_EQ(run.current_stage(), QStringLiteral("사용 한도 해제 대기 00:03:00"));
    EXPECT_EQ(status("b.jpg"), "PENDING") << "it runs again, so its stopped job does not end it";
    EXPECT_EQ(run.rows()[1].status, QStringLiteral("PENDING"));
    // The clocks have not moved, so a.jpg took 0 s and the mean is 0. The three minutes left are
    // therefore the limit wait alone, which the text also names separately.
    EXPECT_EQ(estimate_text(run.estimate()),
              QStringLiteral(
                  "완료 1/3 · 실패 0 · 평균 0초/장 · 남은 시간 약 00:03:00 · 사용 한도 해제 대기 00:03:00"));
    EXPECT_FALSE(run.start_all(0)) << "the waiting batch owns the next start";

    // 97 of the 180 s are gone, leaving 83, shown as 00:01:23. The next 83 s reach the end
    // exactly, and that tick resumes the batch.
    pass(97s);
    run.usage_limit_tick();
    EXPECT_EQ(run.current_stage(), QStringLiteral("사용 한도 해제 대기 00:01:23"));
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    pass(83s);
    run.usage_limit_tick();
    EXPECT_FALSE(run.usage_limit_wait_active());
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg", "b.jpg"}));
    worker_succeeds("b.jpg");
    worker_succeeds("c.jpg");
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg", "b.jpg", "c.jpg"}));
    EXPECT_FALSE(run.batch_active());
    EXPECT_EQ(run.counts(), (BatchCounts{3, 0, 0, 3, 0, 0}));
    // The number of waits can still be read after the batch has ended.
    EXPECT_EQ(run.usage_limit_waits(), 1);
}

// usage_limit_max_waits caps the waits of one batch. With a cap of 2, a.jpg runs three times; the
// limit it meets the third time pauses the batch with both photographs pending. A notice that
// states no time falls back on usage_limit_wait_minutes, here 0.5, which gives 30 s.
TEST_F(BatchRunTest, TheLimitMetAgainWaitsAgainUpToTheCapThenPausesAsBefore) {
    ready({"a.jpg", "b.jpg"});
    std::vector<QString> paused;
    QObject::connect(&run, &BatchRun::batchPaused, &run,
                     [&](const QString& code, const QString&) { paused.push_back(code); });
    run.set_policy({.pause_on_session_failure = true,
                    .resume_after_usage_limit = true,
                    .usage_limit_max_waits = 2,
                    .usage_limit_wait_minutes = 0.5});
    ASSERT_TRUE(run.start_all(0));
    for (int wait = 1; wait <= 2; ++wait) {
        // No stated time: the fallback wait.
        worker_meets_limit(run, "a.jpg", QStringLiteral("You have reached the limit."));
        ASSERT_TRUE(run.usage_limit_wait_active()) << wait;
        EXPECT_EQ(run.usage_limit_wait_seconds(), 30);
        pass(30s);
        run.usage_limit_tick();
    }
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "a.jpg", "a.jpg"}));
    // An empty notice. It is the spent cap that prevents a wait here, for the same empty notice
    // does lead to one in the next batch.
    worker_meets_limit(run, "a.jpg", {});
    EXPECT_FALSE(run.usage_limit_wait_active());
    EXPECT_FALSE(run.batch_active());
    EXPECT_EQ(paused, std::vector<QString>{QStringLiteral("USAGE_LIMIT_REACHED")});
    EXPECT_EQ(run.last_shown_error(), session_failure_advice(QStringLiteral("USAGE_LIMIT_REACHED")));
    EXPECT_EQ(status("a.jpg"), "PENDING");
    EXPECT_EQ(status("b.jpg"), "PENDING");
    EXPECT_EQ(run.usage_limit_waits(), 2);

    // The next batch has its own waits.
    ASSERT_TRUE(run.start_all(0));
    worker_meets_limit(run, "a.jpg", {});
    EXPECT_TRUE(run.usage_limit_wait_active());
    // The count starts over with each batch. Carried on from 2, it would have left this batch
    // without a wait.
    EXPECT_EQ(run.usage_limit_waits(), 1);
}

// During a limit wait no photograph is running whose end would have to come first, so cancel()
// ends both the wait and the batch within the call. The worker is asked to stop all the same.
TEST_F(BatchRunTest, AStopDuringTheLimitWaitEndsItAtOnceAndTheBatchWithThePhotographPending) {
    ready({"a.jpg", "b.jpg"});
    run.set_policy({.resume_after_usage_limit = true, .usage_limit_max_waits = 3});
    ASSERT_TRUE(run.start_all(0));
    worker_meets_limit(run, "a.jpg", QStringLiteral("Try again after 11:59 PM"));
    ASSERT_TRUE(run.usage_limit_wait_active());

    run.cancel();
    EXPECT_EQ(cancel_requests, 1);
    EXPECT_FALSE(run.usage_limit_wait_active());
    EXPECT_FALSE(run.batch_active());
    // A full day takes both clocks past 11:59 PM, so a wait that was still alive would resume at
    // this tick.
    pass(24h);
    run.usage_limit_tick();
    EXPECT_EQ(requested, std::vector<std::string>{"a.jpg"}) << "nothing starts after the stop";
    EXPECT_EQ(status("a.jpg"), "PENDING");
    // The photograph that met the limit is pending and no wait owns the next start any more, so
    // the user can begin again at once.
    EXPECT_TRUE(run.can_start_all());
}

// The limit lifts at a time of day, so the wait is held as a moment on the wall clock and not as a
// length of time. 3:45 PM with the 60 s margin gives 15:46, which is 1:46:00 after the scene's
// 14:00. The two clocks are moved apart by hand here, where pass() would move them together.
TEST_F(BatchRunTest, TheLimitWaitKeepsToTheWallClockThroughSleepAndClockChanges) {
    ready({"a.jpg", "b.jpg"});
    run.set_policy(
        {.resume_after_usage_limit = true, .usage_limit_max_waits = 3, .usage_limit_margin_seconds = 60});
    ASSERT_TRUE(run.start_all(0));
    worker_meets_limit(run, "a.jpg", QStringLiteral("Try again after 3:45 PM"));
    ASSERT_TRUE(run.usage_limit_wait_active());
    EXPECT_EQ(run.usage_limit_resume_at(), QDateTime(QDate(2027, 1, 2), QTime(15, 46)));
    EXPECT_EQ(run.current_stage(), QStringLiteral("사용 한도 해제 대기 01:46:00"));

    // The clock is set back an hour while two hours pass: the moment stays 15:46.
    now += 2h;
    wall = wall.addSecs(3600);
    run.usage_limit_tick();
    EXPECT_TRUE(run.usage_limit_wait_active());
    EXPECT_EQ(run.usage_limit_remaining_seconds(), 46 * 60);
    EXPECT_EQ(run.current_stage(), QStringLiteral("사용 한도 해제 대기 00:46:00"));
    EXPECT_EQ(requested, std::vector<std::string>{"a.jpg"});

    // Asleep until 17:00: the monotonic clock stood still, and the first tick goes on.
    wall = QDateTime(QDate(2027, 1, 2), QTime(17, 0));
    run.usage_limit_tick();
    EXPECT_FALSE(run.usage_limit_wait_active());
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "a.jpg"}));
}

// A wait longer than usage_limit_max_wait_hours is not begun. The batch pauses at once, the
// message says when the limit lifts, and both photographs stay pending, so the same run can be
// started again from a.jpg for each case.
TEST_F(BatchRunTest, ALimitThatLiftsLaterThanTheLongestWaitPausesTheBatchAndSaysWhy) {
    ready({"a.jpg", "b.jpg"});
    const QString tail = QStringLiteral(
        "까지 최대 대기시간 24시간보다 오래 기다려야 해서 일괄 작업을 멈췄습니다. 사용 한도가 풀린 뒤 \"전체 "
        "시작\"을 누르면 남은 사진부터 이어서 진행합니다.");
    // The scene stands at 2 January 2027, 14:00. 9999 hours are 416 days and 15 hours, which with
    // the margin gives 23 February 2028, 05:01; the year is shown there and left out for the dates
    // in 2027. The twenty-digit number does not fit in 64 bits, and it must end in the same "ten
    // years or more" wording as the smaller one instead of wrapping into a short wait. Tomorrow at
    // 15:46 is 25:46 away, just over the 24 hours.
    const struct {
        const char* notice;
        QString lifts;
    } cases[] = {
        {"Try again in 9999 hours", QStringLiteral("2028년 2월 23일 05:01")},
        {"Try again in 99999999999 hours", QStringLiteral("10년 이상 뒤")},
        {"Try again in 99999999999999999999 hours", QStringLiteral("10년 이상 뒤")},
        {"3일 후에 다시 시도해 주세요.", QStringLiteral("1월 5일 14:01")},
        {"Try again tomorrow at 3:45 PM", QStringLiteral("1월 3일 15:46")},
    };
    std::vector<QString> paused;
    QObject::connect(&run, &BatchRun::batchPaused, &run,
                     [&](const QString& code, const QString&) { paused.push_back(code); });
    // Even without pausing on session failures: every later photograph would meet the limit too.
    run.set_policy({.pause_on_session_failure = false,
                    .resume_after_usage_limit = true,
                    .usage_limit_max_waits = 3,
                    .usage_limit_margin_seconds = 60,
                    .usage_limit_max_wait_hours = 24});
    for (const auto& c : cases) {
        requested.clear();
        paused.clear();
        ASSERT_TRUE(run.start_all(0)) << c.notice;
        worker_meets_limit(run, "a.jpg", QString::fromUtf8(c.notice));
        EXPECT_FALSE(run.usage_limit_wait_active()) << c.notice;
        EXPECT_FALSE(run.batch_active()) << c.notice;
        EXPECT_EQ(paused, std::vector<QString>{QStringLiteral("USAGE_LIMIT_REACHED")}) << c.notice;
        EXPECT_EQ(requested, std::vector<std::string>{"a.jpg"}) << c.notice;
        EXPECT_EQ(status("a.jpg"), "PENDING") << c.notice;
        EXPECT_EQ(status("b.jpg"), "PENDING") << c.notice;
        EXPECT_EQ(run.last_shown_error().toStdString(),
                  (QStringLiteral("USAGE_LIMIT_REACHED: 사용 한도가 풀리는 때(") + c.lifts +
                   QLatin1Char(')') + tail)
                      .toStdString());
        // A limit refused for its length is not counted, so it uses up none of the three waits
        // allowed.
        EXPECT_EQ(run.usage_limit_waits(), 0) << c.notice;
    }
}

// resume_after_usage_limit alone decides whether a notice is waited out: neither a cap of 3 nor a
// stated six minutes has any effect without it. As the pause is not asked for either, the batch
// goes straight on to b.jpg.
TEST_F(BatchRunTest, WithoutResumingALimitEndsThePhotographAsBefore) {
    ready({"a.jpg", "b.jpg"});
    run.set_policy({.resume_after_usage_limit = false, .usage_limit_max_waits = 3});
    ASSERT_TRUE(run.start_all(0));
    worker_meets_limit(run, "a.jpg", QStringLiteral("6분 후"));
    EXPECT_FALSE(run.usage_limit_wait_active());
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// is_session_failure and session_failure_advice have to agree on the codes: one that can pause a
// batch needs a text telling the user how to continue. The advice begins with the code itself and
// ends with the button that resumes the batch.
TEST(SessionFailureTest, TheFailuresNoLaterPhotographCanAvoidEachSayWhatToDo) {
    for (const char* code :
         {"LOGIN_REQUIRED", "CAPTCHA_REQUIRED", "SECURITY_REQUIRED", "USAGE_LIMIT", "USAGE_LIMIT_REACHED",
          "BROWSER_CLOSED", "BROWSER_CRASH", "BROWSER_PROCESS_EXITED", "DISK_FULL", "OUTPUT_PERMISSION"}) {
        const QString advice = session_failure_advice(QString::fromUtf8(code));
        EXPECT_TRUE(is_session_failure(QString::fromUtf8(code))) << code;
        EXPECT_TRUE(advice.startsWith(QString::fromUtf8(code) + QStringLiteral(": 일괄 작업을 멈췄습니다. ")))
            << code;
        EXPECT_TRUE(
            advice.endsWith(QStringLiteral("\"전체 시작\"을 누르면 남은 사진부터 이어서 진행합니다.")))
            << code;
    }
    // Codes are matched exactly, so the lower-case "usage_limit" is not a session failure. For
    // such codes, as for an empty one, the advice is empty.
    for (const char* code : {"POLICY_REFUSAL", "TIMEOUT", "IMAGE_GENERATION_FAILED", "usage_limit", ""}) {
        EXPECT_FALSE(is_session_failure(QString::fromUtf8(code))) << code;
        EXPECT_TRUE(session_failure_advice(QString::fromUtf8(code)).isEmpty()) << code;
    }
}

// retry_failed goes by the batch status. a.jpg and c.jpg are FAILED and run again in list order;
// b.jpg has succeeded and d.jpg is STOPPED, so both are left alone.
TEST_F(BatchRunTest, RetryRunsExactlyTheFailedAndTheLastItemEndsAsAnyOtherItem) {
    ready({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    ASSERT_TRUE(run.start_all(0));
    worker_fails("a.jpg", "TIMEOUT", "FAILED");
    worker_succeeds("b.jpg");
    worker_fails("c.jpg", "SHARE_MODAL_NOT_FOUND", "FAILED");
    // The last item fails with a stop-required code: it ends STOPPED, as it would anywhere
    // else in the batch, and is no single test's result.
    worker_fails("d.jpg", "USAGE_LIMIT", "STOPPED");
    EXPECT_FALSE(run.batch_active());
    EXPECT_EQ(status("d.jpg"), "STOPPED");
    EXPECT_EQ(run.rows()[3].status, QStringLiteral("STOPPED"));
    EXPECT_FALSE(run.last_single_test_status(QStringLiteral("d.jpg")));
    // One success and two failures out of four. The stopped d.jpg appears in the total alone, also
    // after the retry, when the successes reach three.
    EXPECT_EQ(run.counts(), (BatchCounts{4, 0, 0, 1, 2, 0}));
    EXPECT_FALSE(run.can_start_all());
    EXPECT_TRUE(run.can_retry_failed());

    requested.clear();
    ASSERT_TRUE(run.retry_failed(0));
    worker_succeeds("a.jpg");
    worker_succeeds("c.jpg");
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(run.counts(), (BatchCounts{4, 0, 0, 3, 0, 0}));
}

// A single test and a batch keep separate accounts. Testing b.jpg fills in its row with the result
// and the time and records TEST_SUCCESS, but its batch status stays PENDING, so a full start would
// still run it.
TEST_F(BatchRunTest, ASingleTestKeepsTheBatchStatusAndAStopEndsTheBatch) {
    ready({"a.jpg", "b.jpg", "c.jpg"});
    run.start_single(1);
    EXPECT_EQ(run.run_mode(), RunMode::SINGLE_TEST);
    worker_succeeds("b.jpg");
    EXPECT_EQ(status("b.jpg"), "PENDING");
    EXPECT_EQ(run.rows()[1].result_name, QStringLiteral("b.jpg_result.png"));
    // The record carries its end in UTC; the row shows the same moment in local time with its
    // offset, so the expected value is converted in the same way and holds in whatever zone the
    // test runs.
    EXPECT_EQ(run.rows()[1].completed_at,
              QString::fromStdString(iso_timestamp_with_offset(ENDED.toLocalTime())));
    EXPECT_EQ(run.last_single_test_status(QStringLiteral("b.jpg")), QStringLiteral("TEST_SUCCESS"));

    ASSERT_TRUE(run.start_all(0));
    // cancel() was not called here. The USER_CANCELLED record is enough to end the batch, and
    // b.jpg and c.jpg are not requested.
    worker_stops("a.jpg");
    EXPECT_FALSE(run.batch_active());
    EXPECT_EQ(run.run_mode(), RunMode::IDLE);
    EXPECT_EQ(requested, (std::vector<std::string>{"b.jpg", "a.jpg"}));

    std::vector<QString> errors;
    QObject::connect(&run, &BatchRun::errorShown, &run, [&](const QString& line) { errors.push_back(line); });
    // Row 7 does not exist among three photographs. The run shows an error and asks the worker for
    // nothing.
    run.start_single(7);
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("GUI_ERROR: 선택한 사진이 없습니다.")});
    EXPECT_EQ(requested.size(), 2U);
}

// A cancel while a photograph runs does not end the batch yet: the worker still owes that
// photograph's end, and batchEnded must come once, after it. Whatever that end is, the reason is
// STOPPED and b.jpg is not started.
TEST(BatchStopTest, AStopEndsTheBatchOnceWithTheRunningPhotographsOwnEndAndTheRestPending) {
    const struct {
        const char* status;
        const char* code;
        // A success or a failure that arrives after the cancel still counts as such. With STOPPED
        // the code decides: a user's stop or a browser crash leaves the photograph to be run
        // again, while a policy refusal makes it FAILED, to be taken up by a retry.
        const char* batch_status;  ///< of the photograph that was running
    } cases[] = {
        {"SUCCESS", "", "SUCCESS"},
        {"FAILED", "TIMEOUT", "FAILED"},
        {"STOPPED", "USER_CANCELLED", "PENDING"},
        {"STOPPED", "BROWSER_CRASH", "PENDING"},
        {"STOPPED", "POLICY_REFUSAL", "FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        batch_test::BatchScene scene;
        std::vector<BatchEnding> endings;
        QObject::connect(&scene.run, &BatchRun::batchEnded, &scene.run,
                         [&](const BatchEnding& ending) { endings.push_back(ending); });
        scene.add_photos({"a.jpg", "b.jpg"});
        ASSERT_TRUE(scene.run.refresh(scene.input()));
        scene.run.on_browser_opened();
        scene.run.on_status_changed(QStringLiteral("로그인 완료"));
        scene.run.set_prompt(QStringLiteral("prompt"));
        ASSERT_TRUE(scene.run.start_all(0));
        scene.run.cancel();
        EXPECT_TRUE(endings.empty()) << "the running photograph's end comes first";
        scene.run.on_photograph_ended(ended("a.jpg", QString::fromUtf8(c.status), QString::fromUtf8(c.code)));
        ASSERT_EQ(endings.size(), 1U);
        EXPECT_EQ(endings[0].reason, BatchEndReason::STOPPED);
        EXPECT_EQ(scene.run.batch_status(QStringLiteral("a.jpg")).toStdString(), c.batch_status);
        EXPECT_EQ(scene.run.batch_status(QStringLiteral("b.jpg")), QStringLiteral("PENDING"));
        EXPECT_EQ(scene.requested, std::vector<std::string>{"a.jpg"});
    }
}

// Statuses follow the file name and not the row. The new 0.png sorts first and pushes a.jpg from
// row 0 to row 1, where it must still be SUCCESS; kept by index, its status would have gone to the
// new photograph.
TEST_F(BatchRunTest, RefreshKeepsStatusesByNameAndListsNewPhotographsAsPending) {
    ready({"a.jpg", "b.jpg"});
    ASSERT_TRUE(run.start_all(0));
    worker_succeeds("a.jpg");
    worker_fails("b.jpg", "TIMEOUT", "FAILED");
    add_photos({"0.png"});
    ASSERT_TRUE(run.refresh(input()));
    ASSERT_EQ(run.rows().size(), 3U);
    EXPECT_EQ(run.rows()[0].source_name, QStringLiteral("0.png"));
    EXPECT_EQ(status("0.png"), "PENDING");
    EXPECT_EQ(status("a.jpg"), "SUCCESS");
    EXPECT_EQ(status("b.jpg"), "FAILED");

    // A scan that fails keeps the list and says why.
    std::vector<QString> errors;
    QObject::connect(&run, &BatchRun::errorShown, &run, [&](const QString& line) { errors.push_back(line); });
    // A file in place of a folder makes the scan fail. The run returns false, shows one error and
    // leaves the three rows as they were.
    const fs::path not_a_folder = input() / "0.png";
    EXPECT_FALSE(run.refresh(not_a_folder));
    EXPECT_EQ(run.rows().size(), 3U);
    ASSERT_EQ(errors.size(), 1U);
}

// An empty file is listed as SKIPPED with its reason instead of failing the scan or running, so
// a.jpg and c.jpg are not held up. Skipped rows stand after the photographs that can run, whatever
// their names.
TEST_F(BatchRunTest, AFileStillBeingCopiedIsLeftOutWithItsReasonAndTheOthersRunUntilTheNextScanListsIt) {
    ready({"a.jpg", "c.jpg"});
    std::ofstream(input() / "b.jpg");  // created, its bytes not yet written
    ASSERT_EQ(run.rows().size(), 2U) << "the first scan saw no b.jpg";
    ASSERT_TRUE(run.refresh(input()));
    ASSERT_EQ(run.rows().size(), 3U);
    EXPECT_EQ(run.rows()[2].source_name, QStringLiteral("b.jpg")) << "after every photograph";
    EXPECT_EQ(run.rows()[2].status, QStringLiteral("SKIPPED"));
    EXPECT_EQ(run.rows()[2].error_message, QStringLiteral("Image file is empty: b.jpg"));
    EXPECT_EQ(run.counts(), (BatchCounts{.total = 3, .pending = 2, .skipped = 1}));
    EXPECT_FALSE(run.can_test_single(2));

    ASSERT_TRUE(run.start_all(0));
    worker_succeeds("a.jpg");
    worker_succeeds("c.jpg");
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "c.jpg"}));

    // With bytes in the file, the next scan puts b.jpg in its place by name and makes it pending.
    // SKIPPED is a finding of one scan and is not carried over by name, unlike the successes of
    // a.jpg and c.jpg.
    add_photos({"b.jpg"});
    ASSERT_TRUE(run.refresh(input()));
    EXPECT_EQ(run.rows()[1].source_name, QStringLiteral("b.jpg"));
    EXPECT_EQ(status("b.jpg"), "PENDING");
    EXPECT_EQ(run.counts(), (BatchCounts{.total = 3, .pending = 1, .success = 2}));
}

// Two files with the same bytes would cost two runs for one picture. The scan keeps a.jpg and
// lists both copies as skipped rows that name it; z.jpg names a.jpg too, and not the other copy.
TEST_F(BatchRunTest, ACopyOfAPhotographIsASkippedRowNamingThePhotographThatRunsInItsPlace) {
    ready({"a.jpg", "b.jpg"});
    fs::copy_file(input() / "a.jpg", input() / "a_copy.jpg");
    fs::copy_file(input() / "a.jpg", input() / "z.jpg");
    ASSERT_TRUE(run.refresh(input()));
    ASSERT_EQ(run.rows().size(), 4U);
    // files() holds what can run, rows() also what was left out, so an index into the skipped rows
    // is not valid for files().
    EXPECT_EQ(run.files().size(), 2U);
    for (const auto& [row, name] : {std::pair{2, "a_copy.jpg"}, std::pair{3, "z.jpg"}}) {
        EXPECT_EQ(run.rows()[row].source_name.toStdString(), name);
        EXPECT_EQ(run.rows()[row].status, QStringLiteral("SKIPPED"));
        EXPECT_EQ(run.rows()[row].error_message, QStringLiteral("same content as a.jpg"));
    }
    EXPECT_EQ(run.counts(), (BatchCounts{.total = 4, .pending = 2, .skipped = 2}));
    ASSERT_TRUE(run.start_all(0));
    worker_succeeds("a.jpg");
    worker_succeeds("b.jpg");
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// The scan's findings can be out of date by the time a photograph's turn comes, so the file is
// checked again before it is sent. One that is gone or empty becomes SKIPPED with a reason, and
// the run looks further down the queue in the same step.
TEST_F(BatchRunTest, APhotographGoneOrEmptiedBeforeItsTurnIsLeftOutWithItsReasonAndTheBatchGoesOn) {
    ready({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    std::vector<std::string> left_out;
    QObject::connect(&run, &BatchRun::photographLeftOut, &run,
                     [&](const QString& name, const QString& reason) {
                         left_out.push_back(name.toStdString() + " " + reason.toStdString());
                     });
    int ended = 0;
    QObject::connect(&run, &BatchRun::batchEnded, &run, [&] { ++ended; });
    ASSERT_TRUE(run.start_all(0));
    // a.jpg is already with the worker, so these changes reach files that the scan accepted and
    // that still wait in the queue.
    fs::remove(input() / "b.jpg");
    std::ofstream(input() / "c.jpg", std::ios::trunc).flush();
    fs::remove(input() / "e.jpg");
    // This one success leads past two files: b.jpg is gone, c.jpg is empty, and d.jpg is requested
    // next.
    worker_succeeds("a.jpg");
    EXPECT_EQ(requested, (std::vector<std::string>{"a.jpg", "d.jpg"}));
    // e.jpg, the last in the queue, is gone as well. No further photograph will report an end, so
    // the batch has to finish here by itself, and just once.
    worker_succeeds("d.jpg");
    EXPECT_EQ(ended, 1) << "the last photograph gone, the batch ends";
    EXPECT_FALSE(run.batch_active());

    const auto not_found = [&](const char* name) {
        return "File not found: " + path_text::to_utf8((input() / name).lexically_normal());
    };
    const std::string gone = not_found("b.jpg");
    EXPECT_EQ(left_out, (std::vector<std::string>{"b.jpg " + gone, "c.jpg Image file is empty: c.jpg",
                                                  "e.jpg " + not_found("e.jpg")}));
    EXPECT_EQ(run.rows()[1].status, QStringLiteral("SKIPPED"));
    EXPECT_EQ(run.rows()[1].error_message.toStdString(), gone);
    EXPECT_EQ(status("c.jpg"), "SKIPPED");
    EXPECT_EQ(run.counts(), (BatchCounts{.total = 5, .success = 2, .skipped = 3}));
    EXPECT_FALSE(run.can_retry_failed()) << "nothing failed";
}

// The same line twice in a row is shown once, so a repeated report does not flood the user.
// Starting a photograph forgets the last line: the same error met again in a new attempt is news,
// and is shown.
TEST_F(BatchRunTest, AnErrorIsShownOnceUntilAnotherErrorOrANewPhotograph) {
    ready({"a.jpg"});
    std::vector<QString> errors;
    QObject::connect(&run, &BatchRun::errorShown, &run, [&](const QString& line) { errors.push_back(line); });
    run.on_error(QStringLiteral("LOGIN_REQUIRED"));
    run.on_error(QStringLiteral("LOGIN_REQUIRED"));
    EXPECT_EQ(errors.size(), 1U);
    run.start_single(0);
    run.on_error(QStringLiteral("LOGIN_REQUIRED"));
    EXPECT_EQ(errors.size(), 2U);
}

// A bare code gains its description, and a line that already has a code is kept whole, with the
// folder after the bar. Text without a code gets GUI_ERROR in front. A colon does not make a code
// by itself: "Image file is empty: a.jpg" is still given the prefix.
TEST(GuiErrorLineTest, FindsTheCodeKeepsTheDiagnosticFolderAndFallsBackToGuiError) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"LOGIN_REQUIRED", "LOGIN_REQUIRED: 사용자 로그인이 필요합니다."},
        {"선택한 사진이 없습니다.", "GUI_ERROR: 선택한 사진이 없습니다."},
        {"Browser gone", "GUI_ERROR: Browser gone"},
        {"TIMEOUT: image never finished | 오류 자료: /logs/errors/x",
         "TIMEOUT: image never finished | 오류 자료: /logs/errors/x"},
        {"BROWSER_NOT_FOUND: 설치된 브라우저를 찾지 못했습니다.",
         "BROWSER_NOT_FOUND: 설치된 브라우저를 찾지 못했습니다."},
        {"오류코드: 설명", "오류코드: 설명"},
        {"Image file is empty: a.jpg", "GUI_ERROR: Image file is empty: a.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui_error_line(QString::fromUtf8(c.text)).toStdString(), c.line) << c.text;
    }
    // The returned line is cut to 500 characters, so an overlong message cannot fill the window.
    EXPECT_EQ(gui_error_line(QString(600, QLatin1Char('x'))).size(), 500);
    EXPECT_TRUE(error_allows_reopen(QStringLiteral("BROWSER_PROCESS_EXITED: 브라우저가 종료되었습니다.")));
    EXPECT_FALSE(error_allows_reopen(QStringLiteral("LOGIN_REQUIRED: 사용자 로그인이 필요합니다.")));
}

// Fractions are cut off and not rounded, so 59.9 stays at 59 seconds. A negative time shows as
// zero. Hours do not wrap at a day and grow beyond two digits: 360000 s are 100 hours. 3725 s are
// 1 hour, 2 minutes and 5 seconds.
TEST(FormatElapsedTest, WholeSecondsAsHoursMinutesSeconds) {
    const std::pair<double, const char*> cases[] = {
        {3725, "01:02:05"}, {59.9, "00:00:59"}, {-3, "00:00:00"}, {360000, "100:00:00"}};
    for (const auto& [seconds, shown] : cases)
        EXPECT_EQ(format_elapsed(seconds).toStdString(), shown) << seconds;
}

}  // namespace
}  // namespace morvane
