// One photograph through the worker against the simulator: its stages, its job, a stop.

#include "cdp/browser.h"
#include "cdp/context.h"
#include "cdp/page.h"
#include "cdp/session.h"
#include "worker_fixture.h"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;
class WorkerPipelineTest : public WorkerTest {
  protected:
    /// What a photograph stopped by the user leaves: its row and job stopped, no failure, the photo in place.
    void expect_stopped_by_the_user(const fs::path& path) const {
        EXPECT_NE(recorder->find("row:a.png:STOPPED"), std::string::npos);
        EXPECT_TRUE(recorder->starting_with("failed:").empty());
        const std::vector<JobRecord> records = jobs();
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].status, JobStatus::STOPPED);
        EXPECT_EQ(records[0].error_code, "USER_CANCELLED");
        EXPECT_TRUE(fs::exists(path));
    }
};

/// The progress values the worker announced, in order.
std::vector<int> progress_values(const std::vector<std::string>& events) {
    std::vector<int> values;
    for (const std::string& event : events) {
        if (event.starts_with("progress:")) values.push_back(std::stoi(event.substr(9)));
    }
    return values;
}

TEST_F(WorkerPipelineTest, APhotographPassesEveryStageAndAKnownPhotographKeepsItsJob) {
    test::SimProcess sim;
    start_worker(config_for(BrowserMode::DRIVER, sim.base_url()));
    ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
    const fs::path path = photo("a.png");

    recorder->clear();
    ASSERT_TRUE(test_single(path));
    EXPECT_EQ(finished("TEST_SINGLE"), "done:TEST_SINGLE:SUCCESS") << recorder->events().back();
    const std::vector<std::string> expected_in_order = {
        "started:a.png",
        "file:a.png",
        "stage:작업 준비 중",
        "stage:사진 검증 중",
        "stage:로그인 확인 중",
        "stage:새 대화 준비 중",
        "stage:사진 첨부 중",
        "stage:명령문 입력 중",
        "stage:메시지 전송 중",
        "stage:메시지 전송 완료",
        "stage:사진 생성 중",
        "detail:[GENERATION_HEARTBEAT] worker_thread_alive=true worker_object=BrowserWorkerThread",
        "stage:사진 생성 완료",
        "stage:다운로드 버튼 찾는 중",
        "stage:결과 폴더 저장 중",
        "stage:원본 사진 완료 폴더로 이동 중",
        "stage:사진 작업 완료",
        "status:테스트 결과: 성공",
        "completed:a.png",
        "row:a.png:SUCCESS"};
    EXPECT_EQ(recorder->first_missing_in_order(expected_in_order), "");
    const std::vector<int> progress = progress_values(recorder->events());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(recorder->starting_with("image:").size(), 1U);
    EXPECT_TRUE(recorder->starting_with("error:").empty());

    std::vector<JobRecord> records = jobs();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].status, JobStatus::SUCCESS);
    ASSERT_TRUE(records[0].result_path);
    const fs::path first_result = *records[0].result_path;
    EXPECT_TRUE(fs::exists(first_result));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(root() / "completed" / "a.png"));

    // A login check afterwards keeps the finished photograph's progress.
    recorder->clear();
    ASSERT_TRUE(run_command([&] { worker->check_login(); }, "CHECK_LOGIN"));
    EXPECT_EQ(progress_values(recorder->events()), std::vector<int>{100});

    EXPECT_EQ(records[0].attempt_count, 1);

    // The same content again, under another name: the same job and no second result; only
    // the move of this copy was left to do.
    fs::copy_file(root() / "completed" / "a.png", root() / "input" / "again.png");
    recorder->clear();
    ASSERT_TRUE(test_single(root() / "input" / "again.png"));
    EXPECT_EQ(finished("TEST_SINGLE"), "done:TEST_SINGLE:SUCCESS");
    EXPECT_EQ(recorder->first_missing_in_order({"stage:사진 검증 중", "stage:결과 폴더 저장 중"}), "");
    EXPECT_EQ(recorder->first_missing_in_order({"stage:사진 첨부 중"}), "stage:사진 첨부 중")
        << "nothing was sent to the page";
    records = jobs();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].result_path, first_result.string());
    EXPECT_EQ(records[0].attempt_count, 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "output"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(root() / "completed" / "again.png"));

    // Once its result is removed, the photograph is made again under its job.
    fs::remove(first_result);
    fs::copy_file(root() / "completed" / "a.png", root() / "input" / "third.png");
    ASSERT_TRUE(test_single(root() / "input" / "third.png"));
    EXPECT_EQ(finished("TEST_SINGLE"), "done:TEST_SINGLE:SUCCESS");
    records = jobs();
    ASSERT_EQ(records.size(), 1U);
    ASSERT_TRUE(records[0].result_path);
    EXPECT_NE(fs::path(*records[0].result_path), first_result);
    EXPECT_TRUE(fs::exists(*records[0].result_path));
    EXPECT_EQ(records[0].attempt_count, 3);
}

TEST_F(WorkerPipelineTest, ACancelWhileTheMonitorWaitsStopsThePhotographAndKeepsItInTheInputFolder) {
    test::SimProcess sim;
    start_worker(config_for(BrowserMode::DRIVER, sim.url("?scenario=endless_generation")));
    ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
    const fs::path path = photo("a.png");
    // Every new chat keeps the scenario of the page it was started from.
    AppConfig config = worker->config();
    config.use_new_chat_for_each_image = false;
    worker->set_config(config);

    recorder->clear();
    worker->test_single_image(QString::fromStdString(path.string()), QStringLiteral("prompt"));
    ASSERT_TRUE(recorder->wait_for("stage:사진 생성 중"));
    worker->cancel_current_test();
    ASSERT_TRUE(recorder->wait_until([&] { return !finished("CANCEL").empty(); }));
    const std::size_t stopped = recorder->find("status:현재 작업 중지됨");
    ASSERT_NE(stopped, std::string::npos);
    EXPECT_GT(recorder->find("status:현재 작업 중지 요청"), stopped);
    EXPECT_NE(recorder->find("stopped:a.png"), std::string::npos);
    expect_stopped_by_the_user(path);
}

/// A second client of the worker's browser that holds back the next document request of
/// the chat tab, so the worker's navigation waits for as long as its own time-out allows.
class HeldNavigation {
  public:
    explicit HeldNavigation(const fs::path& profile_dir) {
        std::ifstream port_file(profile_dir / "DevToolsActivePort");
        int port = 0;
        port_file >> port;
        _browser = cdp::connect_over_cdp("http://127.0.0.1:" + std::to_string(port));
        for (const auto& context : _browser->contexts()) {
            for (const auto& page : context->pages()) {
                if (page->url().starts_with("http")) _tab = page;
            }
        }
        if (!_tab) throw std::runtime_error("no chat tab in the worker's browser");
        _tab->session().on("Fetch.requestPaused", [this](const cdp::Json& params) {
            _request_id = params.value("requestId", std::string());
        });
        _tab->session().send(
            "Fetch.enable",
            {{"patterns",
              cdp::Json::array(
                  {{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}});
    }
    ~HeldNavigation() {
        try {
            release();
            _browser->disconnect();
        } catch (const std::exception&) {
            // The worker's own close ends the browser all the same.
        }
    }
    HeldNavigation(const HeldNavigation&) = delete;
    HeldNavigation& operator=(const HeldNavigation&) = delete;

    /// Waits (delivering this thread's events) until a document request is held.
    bool wait_until_held() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (_request_id.empty() && std::chrono::steady_clock::now() < deadline) _tab->wait_for_timeout(50);
        return !_request_id.empty();
    }
    bool held() const { return !_request_id.empty(); }

    /// Aborts the held request (the tab keeps its document) and holds no further ones.
    void release() {
        if (_request_id.empty()) return;
        _tab->session().send("Fetch.failRequest", {{"requestId", _request_id}, {"errorReason", "Aborted"}});
        _tab->session().send("Fetch.disable");
        _request_id.clear();
    }

  private:
    std::shared_ptr<cdp::Browser> _browser;
    std::shared_ptr<cdp::Page> _tab;
    std::string _request_id;
};

TEST_F(WorkerPipelineTest, AStopDuringADriverCallThatWouldWaitMinutesEndsThePhotographAtOnce) {
    test::SimProcess sim;
    // A chat that already holds a conversation, so the new chat navigates; the navigation
    // may take ten minutes, far longer than this test waits for the stop.
    AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=existing_chat"));
    config.new_chat_timeout_seconds = 600;
    start_worker(config);
    ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
    const fs::path path = photo("a.png");

    HeldNavigation navigation(profile_dir(BrowserMode::DRIVER));
    recorder->clear();
    worker->test_single_image(QString::fromStdString(path.string()), QStringLiteral("prompt"));
    ASSERT_TRUE(navigation.wait_until_held());
    ASSERT_TRUE(recorder->wait_for("stage:새 대화 준비 중"));
    worker->cancel_current_test();
    ASSERT_TRUE(
        recorder->wait_until([&] { return !finished("TEST_SINGLE").empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(finished("TEST_SINGLE"), "done:TEST_SINGLE:USER_CANCELLED");
    EXPECT_TRUE(navigation.held()) << "the navigation was never let through";
    expect_stopped_by_the_user(path);

    // The cancel flag stays set after a stop; the next command's calls must not meet it.
    navigation.release();
    recorder->clear();
    ASSERT_TRUE(run_command([&] { worker->check_login(); }, "CHECK_LOGIN"));
    EXPECT_EQ(finished("CHECK_LOGIN"), "done:CHECK_LOGIN:LOGIN_OK");
}

}  // namespace
}  // namespace morvane::testing
