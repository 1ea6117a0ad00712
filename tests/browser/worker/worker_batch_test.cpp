// Unattended batches of the window's run logic with a real worker against the simulator:
// a usage limit reached in the middle, a generation that hangs once, a refusal.

#include <QImage>
#include <QRegularExpression>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "logger/logger.h"
#include "report/batch_report.h"
#include "support/small_disk.h"
#include "worker/batch_ledger.h"
#include "worker/batch_notices.h"
#include "worker/batch_run.h"
#include "worker_fixture.h"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;

/// Keeps every batch notice, as a desktop would show them.
class RecordingNotifier : public BatchNotifier {
  public:
    // Drops the first argument and keeps the lines in order of arrival, so a test can check both
    // how many notices came and which came first.
    void notify(const QString&, const QString& line) override { lines.push_back(line.toStdString()); }
    std::vector<std::string> lines;
};

/// The numbers that follow `key=` in each log line holding `tag`.
std::vector<int> logged_values(const std::string& log, const std::string& tag, const std::string& key) {
    // Takes at most one number from a line, the first match after any position, and skips tagged
    // lines without the key. The result therefore has one entry per matching line, in log order.
    std::vector<int> values;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(tag) == std::string::npos) continue;
        // The blank in front makes the key match as a whole word, so a longer key that merely ends
        // in it is passed over. The value starts after the blank, the key and the equals sign: for
        // `wait_seconds`, 12 characters long, that is 14 past the match. std::stoi stops at the
        // first character that is no digit and throws when there is no number at all.
        if (const auto at = line.find(" " + key + "="); at != std::string::npos) {
            values.push_back(std::stoi(line.substr(at + key.size() + 2)));
        }
    }
    return values;
}

// Lists one level of a folder, subfolders included by name. A folder that does not exist counts as
// empty, so a test can compare a folder that nothing has been written to yet.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Fixture for whole batches. A test writes its photographs, calls start_session(), optionally
// follow_batches(), and then run_batch(). The photographs must exist before start_session(),
// because that is where the input folder is listed. The helpers use ASSERT macros, which only
// return from the helper itself, so tests wrap the calls in ASSERT_NO_FATAL_FAILURE to stop as
// well.
class WorkerBatchTest : public WorkerTest {
  protected:
    // The base set-up goes first and TearDown() undoes the two steps in reverse, so logging stays
    // configured while the base class tears down.
    void SetUp() override {
        WorkerTest::SetUp();
        _log_file = logging::configure_logging(root() / "logs");
    }

    void TearDown() override {
        WorkerTest::TearDown();
        logging::reset_logging();
    }

    /// Starts the worker with a run wired to it as the window does, opens the browser, waits
    /// for the confirmed login and lists the input folder.
    void start_session(const AppConfig& config) {
        start_worker(config);
        run = std::make_unique<BatchRun>();
        // Wired before the browser opens, so the run hears about the connection and the login that
        // can_start_all() waits for below.
        connect_batch_run(*run, *worker);
        run->set_prompt(QStringLiteral("prompt"));
        run->set_policy(batch_policy(config));
        ASSERT_TRUE(run->refresh(config.input_dir));
        ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
        ASSERT_TRUE(recorder->wait_until([&] { return run->can_start_all(); }, minutes(1)))
            << "browser " << run->browser_connected() << " login " << run->login_ready();
    }

    /// Follows the run's batches into a report and sends their notices to `notices`.
    void follow_batches() {
        // Needs the run that start_session() creates, so it must be called after it and before the
        // batch whose report is wanted. Each finished batch overwrites `report`.
        ledger = std::make_unique<BatchLedger>(*run);
        connect_batch_notices(*run, *ledger, notices, [] { return true; });
        QObject::connect(ledger.get(), &BatchLedger::batchFinished, ledger.get(),
                         [this](const BatchReport& finished) { report = finished; });
    }

    /// Runs "전체 시작" until the batch has ended and every photograph it started has ended.
    void run_batch() {
        // The recorder still holds the events of the session start and of earlier batches.
        // Counting from this index keeps a second batch in the same test from being settled by the
        // first one's events.
        const std::size_t from = recorder->events().size();
        ASSERT_TRUE(run->start_all(0));
        const auto settled = [&] {
            // The batch may already be inactive while the worker is still finishing a photograph,
            // so the end of the batch alone is not enough. Each start must also have its matching
            // end; a retried photograph adds one to both counts. With no start at all the
            // condition stays false and the wait runs out, which fails the test.
            if (run->batch_active()) return false;
            std::size_t started = 0;
            std::size_t done = 0;
            const auto& events = recorder->events();
            for (std::size_t i = from; i < events.size(); ++i) {
                if (events[i].starts_with("started:")) ++started;
                if (events[i].starts_with("done:TEST_SINGLE:")) ++done;
            }
            return started > 0 && started == done;
        };
        ASSERT_TRUE(recorder->wait_until(settled, minutes(5)));
    }

    /// The failures the worker reported, one a line, for a failing assertion's message.
    std::string failures() const {
        // Covers everything in the recorder, earlier batches of the test included.
        std::string lines;
        for (const std::string& event : recorder->starting_with("failed:")) lines += event + "\n";
        return lines;
    }

    // Statuses in the order of the run's rows. This is what the window shows, and it can differ
    // from the job in the database: a photograph that met a pause is PENDING here and STOPPED
    // there.
    std::vector<std::string> row_statuses() const {
        std::vector<std::string> statuses;
        for (const BatchRow& row : run->rows()) statuses.push_back(row.status.toStdString());
        return statuses;
    }

    /// Job status and error code by source name, from the database.
    std::map<std::string, std::pair<JobStatus, std::string>> job_outcomes() const {
        // Keyed by source name, so a second job for the same photograph would replace the first
        // unnoticed; tests that care about this also check the number of jobs. A job without an
        // error code gets an empty string.
        std::map<std::string, std::pair<JobStatus, std::string>> outcomes;
        for (const JobRecord& job : jobs()) {
            outcomes[job.source_name] = {job.status, job.error_code.value_or("")};
        }
        return outcomes;
    }

    /// The names of the uploads the simulator received, in order.
    static std::vector<std::string> uploaded(const test::SimProcess& sim) {
        // Reads the simulator's state once, without waiting. A photograph sent again is listed
        // again, which is how the tests count attempts and see their order.
        const nlohmann::json state = sim.state();
        std::vector<std::string> names;
        for (const auto& upload : state.at("uploads")) names.push_back(upload.at("name"));
        return names;
    }

    // Reads the file anew on each call, from its beginning. Lines of an earlier batch in the same
    // test are still in it, so searching for the absence of a tag covers the whole test so far.
    std::string log_text() const {
        std::ifstream in(_log_file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<BatchRun> run;
    // Built on `*run` and declared after it, so it is destroyed before the run it refers to.
    std::unique_ptr<BatchLedger> ledger;
    RecordingNotifier notices;
    // Empty until a batch has finished after follow_batches().
    std::optional<BatchReport> report;

  private:
    fs::path _log_file;
};

// The parameter is the value of pause_batch_on_session_failure.
class UsageLimitBatchTest : public WorkerBatchTest, public ::testing::WithParamInterface<bool> {};

// Both variants send five photographs, of which two succeed before the limit. With the pause, the
// batch ends at c.png; without it, d.png and e.png are sent too and meet the same limit. The
// paused variant then goes on to a second batch.
TEST_P(UsageLimitBatchTest, TheThirdOfFivePhotosMeetsTheLimitAndTheBatchPausesThereOrTriesEveryOne) {
    const bool pause = GetParam();
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=usage_limit_after_2"));
    config.pause_batch_on_session_failure = pause;
    // Waiting the limit out is switched off, so the batch has to pause or go on at once. The tests
    // further down cover the wait.
    config.resume_after_usage_limit = false;
    const std::vector<std::string> names = {"a.png", "b.png", "c.png", "d.png", "e.png"};
    // Hues 20, 80, 140, 200 and 260 give each photograph content of its own.
    for (std::size_t i = 0; i < names.size(); ++i) photo(names[i], 20 + 60 * static_cast<int>(i));
    ASSERT_NO_FATAL_FAILURE(start_session(config));

    ASSERT_NO_FATAL_FAILURE(run_batch());
    using Outcome = std::pair<JobStatus, std::string>;
    const Outcome success{JobStatus::SUCCESS, ""};
    const Outcome limit{JobStatus::STOPPED, "USAGE_LIMIT_REACHED"};
    if (pause) {
        // c.png goes back to PENDING, like the two that were never sent, so that the next start
        // picks it up. Its job below still records the stop and the reason.
        EXPECT_EQ(row_statuses(),
                  (std::vector<std::string>{"SUCCESS", "SUCCESS", "PENDING", "PENDING", "PENDING"}))
            << failures();
        // The photograph that met the limit keeps its stopped job; the later ones were never sent.
        EXPECT_EQ(job_outcomes(),
                  (std::map<std::string, Outcome>{{"a.png", success}, {"b.png", success}, {"c.png", limit}}));
        EXPECT_EQ(uploaded(sim), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
        EXPECT_EQ(run->last_shown_error(), session_failure_advice(QStringLiteral("USAGE_LIMIT_REACHED")));
        EXPECT_EQ(names_in(config.input_dir), (std::set<std::string>{"c.png", "d.png", "e.png"}));
        EXPECT_NE(log_text().find("[BATCH_PAUSED] code=USAGE_LIMIT_REACHED source_path=c.png"),
                  std::string::npos);
    } else {
        // Without the pause nothing returns to the queue: each photograph that met the limit keeps
        // STOPPED as its row status.
        EXPECT_EQ(row_statuses(),
                  (std::vector<std::string>{"SUCCESS", "SUCCESS", "STOPPED", "STOPPED", "STOPPED"}))
            << failures();
        EXPECT_EQ(job_outcomes(), (std::map<std::string, Outcome>{{"a.png", success},
                                                                  {"b.png", success},
                                                                  {"c.png", limit},
                                                                  {"d.png", limit},
                                                                  {"e.png", limit}}));
        // All five were uploaded: one photograph's limit does not keep the next from being tried.
        EXPECT_EQ(uploaded(sim), names);
        EXPECT_EQ(log_text().find("[BATCH_PAUSED]"), std::string::npos);
        EXPECT_EQ(names_in(config.input_dir), (std::set<std::string>{"c.png", "d.png", "e.png"}));
    }
    // True for both variants: the two successes left the input folder for the completed one, with
    // one result and one generated image each.
    EXPECT_EQ(names_in(config.completed_dir), (std::set<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(names_in(config.output_dir).size(), 2U);
    EXPECT_EQ(sim.state().at("images").size(), 2U);
    // Without the pause no row is PENDING, so there is nothing for the second batch to continue
    // with.
    if (!pause) return;

    // Once the limit has lifted, "전체 시작" continues with the photograph that met it, and the
    // limit reached again two prompts later pauses the batch again.
    sim.reset();
    // The reset emptied the upload list, so what is checked below belongs to the second batch
    // alone. The database, the folders and the log carry on from the first.
    ASSERT_TRUE(run->can_start_all());
    ASSERT_NO_FATAL_FAILURE(run_batch());
    // c.png and d.png use up the two prompts allowed before the limit, and e.png meets it. Its row
    // is PENDING again, just as c.png's was after the first batch.
    EXPECT_EQ(row_statuses(),
              (std::vector<std::string>{"SUCCESS", "SUCCESS", "SUCCESS", "SUCCESS", "PENDING"}))
        << failures();
    EXPECT_EQ(uploaded(sim), (std::vector<std::string>{"c.png", "d.png", "e.png"}));
    EXPECT_EQ(job_outcomes(), (std::map<std::string, Outcome>{{"a.png", success},
                                                              {"b.png", success},
                                                              {"c.png", success},
                                                              {"d.png", success},
                                                              {"e.png", limit}}));
    EXPECT_EQ(names_in(config.input_dir), (std::set<std::string>{"e.png"}));
    // Two results from the first batch and two from the second.
    EXPECT_EQ(names_in(config.output_dir).size(), 4U);
}

INSTANTIATE_TEST_SUITE_P(Pause, UsageLimitBatchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Becomes part of the test's name, where GoogleTest accepts only
                             // letters, digits and underscores.
                             return info.param ? "PauseOn" : "PauseOff";
                         });

/// The stage the worker has just reported when "현재 작업 중지" is pressed, and how the
/// running photograph may end then.
struct StopMoment {
    // Suffix of the test's name, so it has to be unique among the moments.
    const char* name;
    // Compared with the whole text of stageChanged, so it must match the worker's wording exactly.
    // If it does not, the stop is never pressed and the check on `presses` fails.
    const char* stage;
    std::set<std::string> first_ends;  ///< the running photograph's row at the end
};

class StopMomentBatchTest : public WorkerBatchTest, public ::testing::WithParamInterface<StopMoment> {};

// Whatever happens to the running photograph, the two behind it must stay PENDING and must not be
// uploaded.
TEST_P(StopMomentBatchTest, AStopEndsTheBatchWithTheRunningPhotoAndNoOtherStarts) {
    const StopMoment& moment = GetParam();
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url());
    // A retry pass is allowed, so the single upload expected below also shows that the stopped
    // photograph is not run again.
    config.retry_count = 1;
    photo("a.png", 20);
    photo("b.png", 200);
    photo("c.png", 300);
    ASSERT_NO_FATAL_FAILURE(start_session(config));
    int presses = 0;
    // Pressed on the window's thread as the stage is shown, as the user would.
    QObject::connect(worker.get(), &BrowserWorker::stageChanged, run.get(), [&](const QString& stage) {
        if (presses == 0 && stage == QString::fromUtf8(moment.stage)) {
            // Counted before cancel(), so that the same stage reported while it runs or later on
            // does not press again.
            ++presses;
            run->cancel();
        }
    });

    ASSERT_NO_FATAL_FAILURE(run_batch());
    EXPECT_EQ(presses, 1);
    const std::vector<std::string> rows = row_statuses();
    ASSERT_EQ(rows.size(), 3U);
    // The outcome depends on the moment: while the result is being saved both ends are accepted,
    // and the checks below follow the one that occurred.
    EXPECT_TRUE(moment.first_ends.contains(rows[0])) << rows[0] << "\n" << failures();
    EXPECT_EQ(rows[1], "PENDING");
    EXPECT_EQ(rows[2], "PENDING");
    EXPECT_EQ(run->batch_status(QStringLiteral("b.png")), "PENDING");
    EXPECT_EQ(run->batch_status(QStringLiteral("c.png")), "PENDING");
    EXPECT_EQ(uploaded(sim), (std::vector<std::string>{"a.png"}));
    // Only a photograph that succeeded leaves the input folder, so the expected contents of both
    // folders derive from its row.
    const bool saved = rows[0] == "SUCCESS";
    const std::set<std::string> left =
        saved ? std::set<std::string>{"b.png", "c.png"} : std::set<std::string>{"a.png", "b.png", "c.png"};
    EXPECT_EQ(names_in(config.input_dir), left);
    EXPECT_EQ(names_in(config.completed_dir).size(), saved ? 1U : 0U);
    // The stop names the running photograph and counts those behind it, b.png and c.png, but not
    // a.png itself.
    EXPECT_NE(log_text().find("[BATCH_STOP_REQUESTED] source_path=a.png queue_remaining=2"),
              std::string::npos);
    // The next "전체 시작" runs the two left.
    ASSERT_TRUE(run->can_start_all());
}

// While the result is being saved the worker may or may not have looked at its stop flag
// for the last time; from moving the source on, the photograph succeeds.
INSTANTIATE_TEST_SUITE_P(
    Moments, StopMomentBatchTest,
    ::testing::Values(StopMoment{"Generating", "사진 생성 중", {"STOPPED"}},
                      StopMoment{"SavingTheResult", "결과 폴더 저장 중", {"STOPPED", "SUCCESS"}},
                      StopMoment{"MovingTheSource", "원본 사진 완료 폴더로 이동 중", {"SUCCESS"}},
                      StopMoment{"ReportingSuccess", "사진 작업 완료", {"SUCCESS"}}),
    [](const ::testing::TestParamInfo<StopMoment>& info) { return info.param.name; });

// The first attempt at b.png runs into the generation timeout. The batch goes on with c.png and
// returns to b.png in a retry pass, where the generation succeeds.
TEST_F(WorkerBatchTest, ASecondPhotoWhoseGenerationTimesOutOnceSucceedsInTheFirstRetryPass) {
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=hang_second_photo_once"));
    // Well above a finished generation of the simulator on a busy machine, short enough to wait out once.
    config.max_generation_wait_seconds = 15;
    // Two passes are allowed but one is enough, so the test can also check that the second never
    // begins.
    config.retry_count = 2;
    for (const auto& [name, hue] : {std::pair{"a.png", 20}, {"b.png", 140}, {"c.png", 260}}) photo(name, hue);
    ASSERT_NO_FATAL_FAILURE(start_session(config));

    ASSERT_NO_FATAL_FAILURE(run_batch());
    ASSERT_EQ(row_statuses(), (std::vector<std::string>{"SUCCESS", "SUCCESS", "SUCCESS"})) << failures();
    EXPECT_EQ(run->rows()[0].error_message, "");
    // The row keeps its retry note after the success: pass 1 of the 2 allowed. The rows that
    // succeeded the first time have no note.
    EXPECT_EQ(run->rows()[1].error_message, "재시도 1/2회차");
    EXPECT_EQ(run->rows()[2].error_message, "");
    // The retry went on the photograph's own job.
    for (const JobRecord& job : jobs()) EXPECT_EQ(job.status, JobStatus::SUCCESS) << job.source_name;
    // Three jobs for four uploads: the second attempt opened no new job.
    EXPECT_EQ(jobs().size(), 3U);
    // The retry comes after the whole queue, hence a, b, c, b and not a, b, b, c.
    EXPECT_EQ(uploaded(sim), (std::vector<std::string>{"a.png", "b.png", "c.png", "b.png"}));
    const nlohmann::json state = sim.state();
    // One image and one download per photograph; the attempt that hung adds neither.
    EXPECT_EQ(state.at("images").size(), 3U);
    EXPECT_EQ(state.at("downloads").size(), 3U);
    EXPECT_TRUE(names_in(config.input_dir).empty());
    EXPECT_EQ(names_in(config.completed_dir), (std::set<std::string>{"a.png", "b.png", "c.png"}));
    EXPECT_EQ(names_in(config.output_dir).size(), 3U);

    const std::string log = log_text();
    // The answer given up on was stopped, so the next photograph's new chat was not refused.
    EXPECT_NE(log.find("[GENERATION_STOPPED] code=TIMEOUT decision=STOP_ABANDONED_ANSWER"),
              std::string::npos);
    // Only b.png was left over, so the pass has one item.
    EXPECT_NE(log.find("[BATCH_RETRY_PASS] pass=1/2 items=1"), std::string::npos);
    EXPECT_NE(log.find("[BATCH_RETRY] pass=1 source_path=b.png previous_code=TIMEOUT decision=RETRY"),
              std::string::npos);
    EXPECT_EQ(log.find("[BATCH_RETRY_PASS] pass=2"), std::string::npos) << "nothing was left to retry";
}

// The result of a.png is generated but finds no room. The batch treats this like a session
// failure: it pauses, both rows stay PENDING and b.png is not sent.
TEST_F(WorkerBatchTest, AnOutputDiskWithoutRoomForTheResultPausesTheBatchAsDiskFull) {
    std::string why;
    const std::optional<fs::path> small_disk = test_support::small_disk(why);
    // Not each machine can provide such a disk; the reason is then reported with the skip.
    if (!small_disk) GTEST_SKIP() << why;
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url());
    // The test's own folder name keeps its output apart from whatever else is on the small disk.
    config.output_dir = *small_disk / root().filename();
    config.pause_batch_on_session_failure = true;
    config.retry_count = 1;
    // The output folder has to exist before the filler can be written into it, and the disk has to
    // be filled before the first result is saved.
    config.ensure_directories();
    test_support::fill_file_system(config.output_dir / "filler.bin", 24 * 1024);
    photo("a.png", 20);
    photo("b.png", 200);
    ASSERT_NO_FATAL_FAILURE(start_session(config));

    ASSERT_NO_FATAL_FAILURE(run_batch());
    EXPECT_EQ(row_statuses(), (std::vector<std::string>{"PENDING", "PENDING"})) << failures();
    EXPECT_EQ(run->last_shown_error(), session_failure_advice(QStringLiteral("DISK_FULL")));
    EXPECT_EQ(uploaded(sim), std::vector<std::string>{"a.png"}) << "no other photograph is generated";
    using Outcome = std::pair<JobStatus, std::string>;
    EXPECT_EQ(job_outcomes(), (std::map<std::string, Outcome>{{"a.png", {JobStatus::STOPPED, "DISK_FULL"}}}));
    EXPECT_EQ(names_in(config.input_dir), (std::set<std::string>{"a.png", "b.png"}));
    // The filler alone remains, so the failed save left no partial result behind.
    EXPECT_EQ(names_in(config.output_dir), std::set<std::string>{"filler.bin"});
    // This folder lies on the small disk, where the filler would otherwise go on taking up the
    // room.
    fs::remove_all(config.output_dir);
}

// A refusal concerns one photograph, not the session, so b.png is still tried after a.png has been
// refused.
TEST_F(WorkerBatchTest, ARefusalNeitherPausesTheBatchNorIsEverRetried) {
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=policy_refusal"));
    // Retries and the pause are both switched on, so their absence below comes from the refusal
    // and not from the settings.
    config.retry_count = 2;
    config.pause_batch_on_session_failure = true;
    photo("a.png", 20);
    photo("b.png", 200);
    ASSERT_NO_FATAL_FAILURE(start_session(config));

    ASSERT_NO_FATAL_FAILURE(run_batch());
    EXPECT_EQ(row_statuses(), (std::vector<std::string>{"STOPPED", "STOPPED"})) << failures();
    for (const BatchRow& row : run->rows()) {
        EXPECT_FALSE(row.error_message.contains(QStringLiteral("재시도"))) << row.error_message.toStdString();
    }
    for (const JobRecord& job : jobs()) {
        EXPECT_EQ(job.status, JobStatus::STOPPED) << job.source_name;
        EXPECT_EQ(job.error_code, "POLICY_REFUSAL") << job.source_name;
    }
    EXPECT_EQ(uploaded(sim), (std::vector<std::string>{"a.png", "b.png"}));
    // The missing closing bracket is deliberate: the prefix matches both [BATCH_RETRY] and
    // [BATCH_RETRY_PASS].
    EXPECT_EQ(log_text().find("[BATCH_RETRY"), std::string::npos);
    EXPECT_EQ(names_in(config.input_dir), (std::set<std::string>{"a.png", "b.png"}));
    // Refused photographs wait for "실패 항목 재시도" alone.
    EXPECT_FALSE(run->can_start_all());
    // STOPPED rows are not PENDING, so starting everything has nothing to do while retrying the
    // failed ones has.
    EXPECT_TRUE(run->can_retry_failed());
}

TEST_F(WorkerBatchTest,
       ALimitThatSaysWhenItLiftsIsWaitedOutThenThatPhotographAndTheRestSucceedWithTheirReport) {
    // a.png meets a limit whose notice states the seconds left. The run waits, sends a.png again
    // and then b.png, and the batch ends as a full success with one wait, two notices and a
    // report.
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=usage_limit_lifts_in_seconds"));
    config.usage_limit_resume_margin_seconds = 1;
    photo("a.png", 20);
    photo("b.png", 200);
    ASSERT_NO_FATAL_FAILURE(start_session(config));
    ASSERT_NO_FATAL_FAILURE(follow_batches());

    ASSERT_NO_FATAL_FAILURE(run_batch());
    EXPECT_EQ(row_statuses(), (std::vector<std::string>{"SUCCESS", "SUCCESS"})) << failures();
    // a.png appears twice, before and after the wait, and b.png is held back until a.png is
    // through.
    EXPECT_EQ(uploaded(sim), (std::vector<std::string>{"a.png", "a.png", "b.png"}));
    for (const JobRecord& job : jobs()) EXPECT_EQ(job.status, JobStatus::SUCCESS) << job.source_name;
    EXPECT_EQ(run->usage_limit_waits(), 1);
    const std::string log = log_text();
    EXPECT_NE(log.find("[USAGE_LIMIT_WAIT_START] source_path=a.png code=USAGE_LIMIT_REACHED wait=1/3"),
              std::string::npos);
    EXPECT_NE(log.find("reset_stated=true"), std::string::npos) << "the notice's seconds were read";
    const std::vector<int> waits = logged_values(log, "[USAGE_LIMIT_WAIT_START]", "wait_seconds");
    ASSERT_EQ(waits.size(), 1U);
    // The notice said the seconds left of four, and one second of margin follows.
    EXPECT_GE(waits[0], 2);
    EXPECT_LE(waits[0], 5);

    // One notice for the start of the wait and one for the end of the batch; the second attempt
    // adds none.
    ASSERT_EQ(notices.lines.size(), 2U);
    EXPECT_TRUE(notices.lines[0].starts_with("사용 한도에 도달했습니다. ")) << notices.lines[0];
    // Built by hand rather than taken from the report, so the notice is checked against known
    // numbers.
    BatchReportTotals totals;
    totals.total = 2;
    totals.success = 2;
    EXPECT_EQ(notices.lines[1], batch_end_notice(totals).toStdString());

    // The report: a row per photograph, the runs it took, and thumbnails of before and after.
    ASSERT_TRUE(report);
    ASSERT_EQ(report->rows.size(), 2U);
    EXPECT_EQ(report->rows[0].source_name, "a.png");
    // The attempt that met the limit counts, though the row ends as SUCCESS and without a code.
    EXPECT_EQ(report->rows[0].attempts, 2);
    EXPECT_EQ(report->rows[0].status, "SUCCESS");
    // The path follows the photograph to where it was moved after its success.
    EXPECT_EQ(report->rows[0].source_path, config.completed_dir / "a.png");
    EXPECT_EQ(report->rows[1].attempts, 1);
    for (const BatchReportRow& row : report->rows) {
        EXPECT_TRUE(row.code.isEmpty()) << row.code.toStdString();
        EXPECT_TRUE(fs::exists(row.result_path)) << row.result_path;
        EXPECT_GT(row.seconds, 0);
        EXPECT_LE(row.started, row.ended);
    }
    EXPECT_EQ(report_totals(*report).success, 2);
    const ReportFiles files = write_batch_report(*report, config.output_dir / "reports");
    std::ifstream in(files.html, std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Group 1 is the Base64 text of a thumbnail embedded in the page. The match iterator refers to
    // both the expression and `page`, so both have to outlive the loop.
    static const std::regex jpeg("data:image/jpeg;base64,([A-Za-z0-9+/=]+)");
    int decoded = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), jpeg); it != std::sregex_iterator(); ++it) {
        QImage thumbnail;
        ASSERT_TRUE(
            thumbnail.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString((*it)[1])), "JPEG"));
        // The longer side is limited to 160 pixels, whichever side that is.
        EXPECT_LE(std::max(thumbnail.width(), thumbnail.height()), 160);
        ++decoded;
    }
    EXPECT_EQ(decoded, 4) << "before and after of both photographs";
}

// The limit states no time, so each wait has the configured length. After two waits the cap is
// reached and the batch pauses as it would without waiting.
TEST_F(WorkerBatchTest, WithoutAStatedTimeTheFallbackWaitRepeatsUpToTheCapAndThenTheBatchPausesAsBefore) {
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=usage_limit"));
    // 0.02 minutes are 1.2 seconds, which the log rounds up to 2.
    config.usage_limit_wait_minutes = 0.02;
    config.usage_limit_max_waits = 2;
    config.pause_batch_on_session_failure = true;
    photo("a.png", 20);
    photo("b.png", 200);
    ASSERT_NO_FATAL_FAILURE(start_session(config));
    ASSERT_NO_FATAL_FAILURE(follow_batches());

    ASSERT_NO_FATAL_FAILURE(run_batch());
    EXPECT_EQ(row_statuses(), (std::vector<std::string>{"PENDING", "PENDING"})) << failures();
    // One attempt before the waits and one after each of the two; b.png is never sent.
    EXPECT_EQ(uploaded(sim), (std::vector<std::string>{"a.png", "a.png", "a.png"}));
    const std::string log = log_text();
    EXPECT_EQ(logged_values(log, "[USAGE_LIMIT_WAIT_START]", "wait_seconds"), (std::vector<int>{2, 2}))
        << "1.2 s each, shown in whole seconds";
    EXPECT_EQ(log.find("reset_stated=true"), std::string::npos);
    EXPECT_NE(log.find("[USAGE_LIMIT_WAIT_CAP] source_path=a.png waits=2/2"), std::string::npos);
    EXPECT_NE(log.find("[BATCH_PAUSED] code=USAGE_LIMIT_REACHED source_path=a.png"), std::string::npos);
    EXPECT_EQ(run->last_shown_error(), session_failure_advice(QStringLiteral("USAGE_LIMIT_REACHED")));

    // Two waits said the program goes on by itself; the pause says what to do; no end notice follows.
    ASSERT_EQ(notices.lines.size(), 3U);
    EXPECT_TRUE(notices.lines[0].starts_with("사용 한도에 도달했습니다. "));
    EXPECT_TRUE(notices.lines[1].starts_with("사용 한도에 도달했습니다. "));
    EXPECT_EQ(notices.lines[2], session_failure_advice(QStringLiteral("USAGE_LIMIT_REACHED")).toStdString());
    // The report may arrive after run_batch() has returned, so it is waited for before its rows
    // are read.
    ASSERT_TRUE(recorder->wait_until([&] { return report.has_value(); }, minutes(1)));
    EXPECT_EQ(report->rows[0].attempts, 3);
    // The report tells how the last attempt ended, while the row in the window is already PENDING
    // again for the next start.
    EXPECT_EQ(report->rows[0].status, "STOPPED");
    EXPECT_EQ(report->rows[0].code, "USAGE_LIMIT_REACHED");
    EXPECT_EQ(report->rows[1].attempts, 0);
    EXPECT_EQ(report->rows[1].status, "PENDING");
}

TEST_F(WorkerBatchTest, AStopDuringAWaitForAStatedClockTimeEndsItAtOnceWithThePhotographStillPending) {
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=usage_limit_until_clock"));
    photo("a.png", 20);
    ASSERT_NO_FATAL_FAILURE(start_session(config));
    const QDateTime sent = QDateTime::currentDateTime();
    // Started directly, because run_batch() would sit through the whole wait: the batch stays
    // active until the limit lifts.
    ASSERT_TRUE(run->start_all(0));
    ASSERT_TRUE(recorder->wait_until([&] { return run->usage_limit_wait_active(); }, minutes(2)))
        << failures();

    // "Try again after 3:45 PM": the minute the limit lifts at, in local time, then the margin.
    const QDateTime resume = run->usage_limit_resume_at();
    EXPECT_EQ(resume.time().second(), 0) << resume.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(resume.timeSpec(), Qt::LocalTime);
    // The resume time must lie 120 to 240 seconds after `sent`. As `sent` is taken before the
    // start, the time spent on the upload is part of that span.
    EXPECT_GE(sent.secsTo(resume), 60 + 60);
    EXPECT_LE(sent.secsTo(resume), 60 + 60 + 60 + 60);
    EXPECT_NE(log_text().find("reset_stated=true"), std::string::npos);
    // The photograph is already back in the queue during the wait, although its job has ended as
    // STOPPED.
    EXPECT_EQ(run->rows()[0].status, "PENDING");

    run->cancel();
    // Checked without running the event loop in between: cancel() itself ends the wait and the
    // batch. The worker's own answer to the command comes later and is waited for below.
    EXPECT_FALSE(run->usage_limit_wait_active());
    EXPECT_FALSE(run->batch_active());
    ASSERT_TRUE(recorder->wait_until([&] { return !finished("CANCEL").empty(); }, minutes(1)));
    EXPECT_EQ(uploaded(sim), (std::vector<std::string>{"a.png"}));
    EXPECT_EQ(run->batch_status(QStringLiteral("a.png")), "PENDING");
    EXPECT_TRUE(run->can_start_all());
    EXPECT_NE(log_text().find("[USAGE_LIMIT_WAIT_CANCEL] reason=user_stop"), std::string::npos);
    const std::vector<JobRecord> all = jobs();
    ASSERT_EQ(all.size(), 1U);
    // The stop leaves the job as the limit left it; the user's stop does not replace the error
    // code.
    EXPECT_EQ(all[0].status, JobStatus::STOPPED);
    EXPECT_EQ(all[0].error_code, "USAGE_LIMIT_REACHED");
}

}  // namespace
}  // namespace morvane::testing
