// Unattended batches of the window's run logic with a real worker against the simulator:
// a usage limit reached in the middle, a generation that hangs once, a refusal.

#include <chrono>
#include <map>
#include <set>

#include "logger/logger.h"
#include "worker/batch_run.h"
#include "worker_fixture.h"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class WorkerBatchTest : public WorkerTest {
  protected:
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
        connect_batch_run(*run, *worker);
        run->set_prompt(QStringLiteral("prompt"));
        run->set_policy(batch_policy(config));
        ASSERT_TRUE(run->refresh(config.input_dir));
        ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
        ASSERT_TRUE(recorder->wait_until([&] { return run->can_start_all(); }, minutes(1)))
            << "browser " << run->browser_connected() << " login " << run->login_ready();
    }

    /// Runs "전체 시작" until the batch has ended and every photograph it started has ended.
    void run_batch() {
        const std::size_t from = recorder->events().size();
        ASSERT_TRUE(run->start_all(0));
        const auto settled = [&] {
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
        std::string lines;
        for (const std::string& event : recorder->starting_with("failed:")) lines += event + "\n";
        return lines;
    }

    std::vector<std::string> row_statuses() const {
        std::vector<std::string> statuses;
        for (const BatchRow& row : run->rows()) statuses.push_back(row.status.toStdString());
        return statuses;
    }

    /// Job status and error code by source name, from the database.
    std::map<std::string, std::pair<JobStatus, std::string>> job_outcomes() const {
        std::map<std::string, std::pair<JobStatus, std::string>> outcomes;
        for (const JobRecord& job : jobs()) {
            outcomes[job.source_name] = {job.status, job.error_code.value_or("")};
        }
        return outcomes;
    }

    /// The names of the uploads the simulator received, in order.
    static std::vector<std::string> uploaded(const test::SimProcess& sim) {
        const nlohmann::json state = sim.state();
        std::vector<std::string> names;
        for (const auto& upload : state.at("uploads")) names.push_back(upload.at("name"));
        return names;
    }

    std::string log_text() const {
        std::ifstream in(_log_file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<BatchRun> run;

  private:
    fs::path _log_file;
};

class UsageLimitBatchTest : public WorkerBatchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UsageLimitBatchTest, TheThirdOfFivePhotosMeetsTheLimitAndTheBatchPausesThereOrTriesEveryOne) {
    const bool pause = GetParam();
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=usage_limit_after_2"));
    config.pause_batch_on_session_failure = pause;
    const std::vector<std::string> names = {"a.png", "b.png", "c.png", "d.png", "e.png"};
    for (std::size_t i = 0; i < names.size(); ++i) photo(names[i], 20 + 60 * static_cast<int>(i));
    ASSERT_NO_FATAL_FAILURE(start_session(config));

    ASSERT_NO_FATAL_FAILURE(run_batch());
    using Outcome = std::pair<JobStatus, std::string>;
    const Outcome success{JobStatus::SUCCESS, ""};
    const Outcome limit{JobStatus::STOPPED, "USAGE_LIMIT_REACHED"};
    if (pause) {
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
        EXPECT_EQ(row_statuses(),
                  (std::vector<std::string>{"SUCCESS", "SUCCESS", "STOPPED", "STOPPED", "STOPPED"}))
            << failures();
        EXPECT_EQ(job_outcomes(), (std::map<std::string, Outcome>{{"a.png", success},
                                                                  {"b.png", success},
                                                                  {"c.png", limit},
                                                                  {"d.png", limit},
                                                                  {"e.png", limit}}));
        EXPECT_EQ(uploaded(sim), names);
        EXPECT_EQ(log_text().find("[BATCH_PAUSED]"), std::string::npos);
        EXPECT_EQ(names_in(config.input_dir), (std::set<std::string>{"c.png", "d.png", "e.png"}));
    }
    EXPECT_EQ(names_in(config.completed_dir), (std::set<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(names_in(config.output_dir).size(), 2U);
    EXPECT_EQ(sim.state().at("images").size(), 2U);
    if (!pause) return;

    // Once the limit has lifted, "전체 시작" continues with the photograph that met it, and the
    // limit reached again two prompts later pauses the batch again.
    sim.reset();
    ASSERT_TRUE(run->can_start_all());
    ASSERT_NO_FATAL_FAILURE(run_batch());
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
    EXPECT_EQ(names_in(config.output_dir).size(), 4U);
}

INSTANTIATE_TEST_SUITE_P(Pause, UsageLimitBatchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PauseOn" : "PauseOff";
                         });

/// The stage the worker has just reported when "현재 작업 중지" is pressed, and how the
/// running photograph may end then.
struct StopMoment {
    const char* name;
    const char* stage;
    std::set<std::string> first_ends;  ///< the running photograph's row at the end
};

class StopMomentBatchTest : public WorkerBatchTest, public ::testing::WithParamInterface<StopMoment> {};

TEST_P(StopMomentBatchTest, AStopEndsTheBatchWithTheRunningPhotoAndNoOtherStarts) {
    const StopMoment& moment = GetParam();
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url());
    config.retry_count = 1;
    photo("a.png", 20);
    photo("b.png", 200);
    photo("c.png", 300);
    ASSERT_NO_FATAL_FAILURE(start_session(config));
    int presses = 0;
    // Pressed on the window's thread as the stage is shown, as the user would.
    QObject::connect(worker.get(), &BrowserWorker::stageChanged, run.get(), [&](const QString& stage) {
        if (presses == 0 && stage == QString::fromUtf8(moment.stage)) {
            ++presses;
            run->cancel();
        }
    });

    ASSERT_NO_FATAL_FAILURE(run_batch());
    EXPECT_EQ(presses, 1);
    const std::vector<std::string> rows = row_statuses();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_TRUE(moment.first_ends.contains(rows[0])) << rows[0] << "\n" << failures();
    EXPECT_EQ(rows[1], "PENDING");
    EXPECT_EQ(rows[2], "PENDING");
    EXPECT_EQ(run->batch_status(QStringLiteral("b.png")), "PENDING");
    EXPECT_EQ(run->batch_status(QStringLiteral("c.png")), "PENDING");
    EXPECT_EQ(uploaded(sim), (std::vector<std::string>{"a.png"}));
    const bool saved = rows[0] == "SUCCESS";
    const std::set<std::string> left =
        saved ? std::set<std::string>{"b.png", "c.png"} : std::set<std::string>{"a.png", "b.png", "c.png"};
    EXPECT_EQ(names_in(config.input_dir), left);
    EXPECT_EQ(names_in(config.completed_dir).size(), saved ? 1U : 0U);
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

TEST_F(WorkerBatchTest, ASecondPhotoWhoseGenerationTimesOutOnceSucceedsInTheFirstRetryPass) {
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=hang_second_photo_once"));
    // Well above a finished generation of the simulator on a busy machine, short enough to wait out once.
    config.max_generation_wait_seconds = 15;
    config.retry_count = 2;
    for (const auto& [name, hue] : {std::pair{"a.png", 20}, {"b.png", 140}, {"c.png", 260}}) photo(name, hue);
    ASSERT_NO_FATAL_FAILURE(start_session(config));

    ASSERT_NO_FATAL_FAILURE(run_batch());
    ASSERT_EQ(row_statuses(), (std::vector<std::string>{"SUCCESS", "SUCCESS", "SUCCESS"})) << failures();
    EXPECT_EQ(run->rows()[0].error_message, "");
    EXPECT_EQ(run->rows()[1].error_message, "재시도 1/2회차");
    EXPECT_EQ(run->rows()[2].error_message, "");
    // The retry went on the photograph's own job.
    for (const JobRecord& job : jobs()) EXPECT_EQ(job.status, JobStatus::SUCCESS) << job.source_name;
    EXPECT_EQ(jobs().size(), 3U);
    EXPECT_EQ(uploaded(sim), (std::vector<std::string>{"a.png", "b.png", "c.png", "b.png"}));
    const nlohmann::json state = sim.state();
    EXPECT_EQ(state.at("images").size(), 3U);
    EXPECT_EQ(state.at("downloads").size(), 3U);
    EXPECT_TRUE(names_in(config.input_dir).empty());
    EXPECT_EQ(names_in(config.completed_dir), (std::set<std::string>{"a.png", "b.png", "c.png"}));
    EXPECT_EQ(names_in(config.output_dir).size(), 3U);

    const std::string log = log_text();
    // The answer given up on was stopped, so the next photograph's new chat was not refused.
    EXPECT_NE(log.find("[GENERATION_STOPPED] code=TIMEOUT decision=STOP_ABANDONED_ANSWER"),
              std::string::npos);
    EXPECT_NE(log.find("[BATCH_RETRY_PASS] pass=1/2 items=1"), std::string::npos);
    EXPECT_NE(log.find("[BATCH_RETRY] pass=1 source_path=b.png previous_code=TIMEOUT decision=RETRY"),
              std::string::npos);
    EXPECT_EQ(log.find("[BATCH_RETRY_PASS] pass=2"), std::string::npos) << "nothing was left to retry";
}

TEST_F(WorkerBatchTest, ARefusalNeitherPausesTheBatchNorIsEverRetried) {
    test::SimProcess sim;
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=policy_refusal"));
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
    EXPECT_EQ(log_text().find("[BATCH_RETRY"), std::string::npos);
    EXPECT_EQ(names_in(config.input_dir), (std::set<std::string>{"a.png", "b.png"}));
}

}  // namespace
}  // namespace morvane::testing
