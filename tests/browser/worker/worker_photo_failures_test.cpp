// How one photograph ends when it cannot go through: a bad file, no browser, no login.

#include <fstream>
#include <nlohmann/json.hpp>

#include "database/sqlite.h"
#include "worker_fixture.h"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;

// Runs photographs one at a time through the worker, without a batch around them, and compares
// what the worker reports with what it stores: jobs, events and diagnostic folders.
class WorkerPhotoFailuresTest : public WorkerTest {
  protected:
    // Reads the database over a connection of its own, in the order the events were stored. The
    // list covers all photographs of the test, not just the last one.
    std::vector<std::string> event_types() const {
        sqlite::Connection connection(root() / "data" / "morvane.db");
        sqlite::Statement query(connection, "SELECT event_type FROM events ORDER BY id");
        std::vector<std::string> types;
        while (query.step()) types.push_back(query.text("event_type"));
        return types;
    }

    /// Runs one photograph and returns the worker's last "failed:" event.
    std::string test_single_failure(const fs::path& path) {
        // Returns an empty string when no failure was reported, which is how callers recognise a
        // success. Events of earlier photographs count too, so the recorder has to be cleared
        // before each call.
        EXPECT_TRUE(test_single(path));
        const auto failures = recorder->starting_with("failed:");
        return failures.empty() ? std::string() : failures.back();
    }
};

TEST_F(WorkerPhotoFailuresTest, ABadFileOrAMissingBrowserEndsAsTestErrorAndOnlyAValidPhotoGetsAJob) {
    // This test does not call open_browser(), so the photograph that passes validation fails for
    // want of a browser and not because of this address.
    start_worker(config_for(BrowserMode::DRIVER, "http://127.0.0.1:9/"));
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the worker opens the file.
    std::ofstream(root() / "broken.jpg") << "not a photograph";
    const struct {
        fs::path path;
        // The total in the database after the case, not the number it adds. The valid photograph
        // comes last, so the two before it have to leave the count at 0.
        std::size_t jobs_after;
    } cases[] = {
        {root() / "missing.jpg", 0},
        {root() / "broken.jpg", 0},
        {photo("valid.png"), 1},  // validated, then there is no browser
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        recorder->clear();
        const std::string name = c.path.filename().string();
        EXPECT_EQ(test_single_failure(c.path),
                  "failed:TEST_ERROR:TEST_ERROR: 사진 한 장 테스트 중 오류가 발생했습니다.");
        // The recorder was cleared for this case, so the start must be the very first event, even
        // for a file that does not exist.
        EXPECT_EQ(recorder->events().front(), "started:" + name);
        EXPECT_NE(recorder->find("row:" + name + ":FAILED"), std::string::npos);
        EXPECT_NE(recorder->find("stage:작업 실패"), std::string::npos);
        EXPECT_EQ(jobs().size(), c.jobs_after);
    }
    const std::vector<JobRecord> records = jobs();
    EXPECT_EQ(records[0].status, JobStatus::FAILED);
    EXPECT_EQ(records[0].error_code, "TEST_ERROR");
    // The three events belong to the valid photograph; the two bad files left none.
    EXPECT_EQ(event_types(),
              (std::vector<std::string>{"VALIDATION_STARTED", "VALIDATION_COMPLETED", "TEST_FAILED"}));
}

TEST_F(WorkerPhotoFailuresTest, ALoginThatIsNotConfirmedStopsThePhotoWithItsStatusAndADiagnosticFolder) {
    test::SimProcess sim;
    start_worker(config_for(BrowserMode::DRIVER, sim.url("?scenario=logged_out")));
    ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
    const fs::path path = photo("a.png");

    recorder->clear();
    const std::string failure = test_single_failure(path);
    // Compared by its beginning only, since the name of the diagnostic folder follows the path.
    EXPECT_TRUE(failure.starts_with(
        "failed:LOGIN_REQUIRED:LOGIN_REQUIRED: 사용자 로그인이 필요합니다. | 오류 자료: " +
        (root() / "logs" / "errors").string()))
        << failure;
    EXPECT_NE(recorder->find("status:단일 테스트 실패: LOGIN_REQUIRED"), std::string::npos);
    EXPECT_NE(recorder->find("row:a.png:STOPPED"), std::string::npos);
    const std::vector<JobRecord> records = jobs();
    ASSERT_EQ(records.size(), 1U);
    // STOPPED and not FAILED: the photograph itself was valid, and the session has to be put right
    // first.
    EXPECT_EQ(records[0].status, JobStatus::STOPPED);
    EXPECT_EQ(records[0].error_code, "LOGIN_REQUIRED");
    EXPECT_EQ(records[0].error_message, "로그인 필요");
    EXPECT_EQ(event_types(),
              (std::vector<std::string>{"VALIDATION_STARTED", "VALIDATION_COMPLETED", "STOP_REQUIRED"}));
    EXPECT_TRUE(fs::exists(path)) << "the photograph stays in the input folder";

    // The same photograph again keeps its job.
    recorder->clear();
    // The result is ignored here; what matters is that the second run finds the existing job and
    // adds none.
    test_single(path);
    EXPECT_EQ(jobs().size(), 1U);
}

TEST_F(WorkerPhotoFailuresTest, AReplyThatAsksBackGetsTheFollowUpOnceThenSucceedsOrFailsAsATextReply) {
    struct Case {
        std::string scenario;
        std::string follow_up;
        std::size_t prompts;  ///< prompts the simulator received for the photograph
        bool success;
    };
    const std::string follow_up = "배경은 그대로 두고 얼굴만 바꿔 주세요.";
    // With a usable follow-up two prompts are sent, with none just the photograph's own. The third
    // case answers the follow-up with text again and fails after two prompts, so the follow-up is
    // not repeated.
    const std::vector<Case> cases = {
        {"question_reply", "", 1, false},
        {"question_then_image", follow_up, 2, true},
        {"question_reply", follow_up, 2, false},
        // Blanks, line breaks and invisible characters are no follow-up: the question's report stays.
        {"question_reply", " \n\t\r\n ", 1, false},
        {"question_reply", "\u200B\u00A0\n\u2060\uFEFF\u3000", 1, false},
    };
    test::SimProcess sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario + " with follow-up \"" + c.follow_up + "\"");
        // Reports of earlier cases would spoil the check for exactly one folder below.
        fs::remove_all(root() / "logs" / "errors");
        // A chat keeps the scenario of the page it was opened on: a browser per case.
        AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=" + c.scenario));
        config.text_reply_settle_seconds = 1;
        config.follow_up_prompt = c.follow_up;
        start_worker(config);
        ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
        // Cleared after the browser has opened, so the prompts counted below are those of this
        // photograph.
        sim.reset();
        // A photograph of its own: a result once saved is never made again for the same content.
        const int index = static_cast<int>(&c - cases.data());
        const fs::path path = photo(c.scenario + std::to_string(index) + ".png", 40 + 90 * index);
        recorder->clear();
        const std::string failure = test_single_failure(path);
        const auto prompts = sim.state().at("prompts");
        ASSERT_EQ(prompts.size(), c.prompts) << failure;
        // The detail event must appear exactly when a second prompt was sent.
        EXPECT_EQ(recorder->find("detail:[TEXT_REPLY_FOLLOW_UP] sent=true") != std::string::npos,
                  c.prompts == 2);
        if (c.prompts == 2) {
            EXPECT_EQ(prompts[1].at("text"), follow_up);
            // The follow-up continues the chat that asked the question rather than opening a new
            // one.
            EXPECT_EQ(prompts[1].at("conversation"), prompts[0].at("conversation"));
        }
        // The database is shared by the cases, so the newest record is the one that belongs to
        // this photograph.
        const std::vector<JobRecord> records = jobs();
        ASSERT_FALSE(records.empty());
        if (c.success) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(records.back().status, JobStatus::SUCCESS);
            // The folder was removed at the start of the case, so it may be missing altogether.
            EXPECT_TRUE(!fs::exists(root() / "logs" / "errors") || fs::is_empty(root() / "logs" / "errors"))
                << "a question answered leaves no report";
        } else {
            EXPECT_TRUE(
                failure.starts_with("failed:TEXT_REPLY_WITHOUT_IMAGE:TEXT_REPLY_WITHOUT_IMAGE: "
                                    "이미지 없이 글로만 답변이 끝났습니다."))
                << failure;
            EXPECT_EQ(records.back().status, JobStatus::FAILED);
            std::vector<fs::path> folders;
            for (const auto& entry : fs::directory_iterator(root() / "logs" / "errors"))
                folders.push_back(entry.path());
            ASSERT_EQ(folders.size(), 1U);
            std::ifstream in(folders.front() / "error.json");
            const auto report = nlohmann::ordered_json::parse(in);
            // The report has to quote the chat's own reply, recognised here by a part of its text.
            EXPECT_NE(report.at("reply_text").get<std::string>().find("얼굴만 바꾸고"), std::string::npos);
        }
        // The next case starts a new worker, so this one has to be told to end and then waited
        // for.
        worker->shutdown();
        worker->wait();
    }
}

TEST_F(WorkerPhotoFailuresTest, AChatTabThatLeavesTheChatEndsThatPhotographAtOnceAndTheNextRunsInTheChat) {
    struct Case {
        std::string scenario;
        std::string left_for;  ///< the start of the address the tab left the chat for
        bool next_succeeds;    ///< false: the next photograph's tab leaves the chat the same way
    };
    test::SimProcess sim;
    // The expected addresses contain the simulator's port, which is known only once it runs, so
    // `sim` is created first.
    const std::vector<Case> cases = {
        {"leaves_to_blank_once", "about:blank", true},
        {"leaves_to_other_page_once", sim.url("__sim/whats-new"), true},
        // Every download of this page opens the image in the tab.
        {"inline_image_download", sim.url("__sim/images/"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        AppConfig config = config_for(BrowserMode::DRIVER, sim.url("?scenario=" + c.scenario));
        // How long another page of the service may take to show the chat composer.
        config.new_chat_timeout_seconds = 4;
        start_worker(config);
        ASSERT_TRUE(run_command([&] { worker->open_browser(); }, "OPEN"));
        sim.reset();
        const int index = static_cast<int>(&c - cases.data());
        // The hues 30, 90, 150 and 60, 120, 180 never coincide, so none of the six photographs
        // shares its colour with another.
        const fs::path first = photo("first" + std::to_string(index) + ".png", 30 + 60 * index);
        const fs::path second = photo("second" + std::to_string(index) + ".png", 60 + 60 * index);

        recorder->clear();
        EXPECT_TRUE(test_single_failure(first).starts_with(
            "failed:CHAT_PAGE_LEFT:CHAT_PAGE_LEFT: 채팅 탭이 대화 페이지를 벗어나 이 사진을 끝냈습니다."));
        recorder->clear();
        // Sent through the same worker, without opening the browser again: the worker has to get
        // the tab back to the chat by itself.
        const std::string second_failure = test_single_failure(second);
        if (c.next_succeeds) {
            EXPECT_EQ(second_failure, "");
        } else {
            EXPECT_TRUE(second_failure.starts_with("failed:CHAT_PAGE_LEFT:")) << second_failure;
        }

        const std::vector<JobRecord> records = jobs();
        // Jobs add up over the cases, two for each: 2, 4 and then 6. The one before the last
        // therefore belongs to the first photograph of this case.
        ASSERT_EQ(records.size(), 2U * (index + 1));
        const JobRecord& left = records[records.size() - 2];
        EXPECT_EQ(left.status, JobStatus::FAILED)
            << "recoverable: a batch goes on, a retry pass runs it again";
        EXPECT_EQ(left.error_code, "CHAT_PAGE_LEFT");
        const std::string message = left.error_message.value_or("");
        // The job stores this English text with the address, while the event checked above carries
        // the Korean message for the user.
        EXPECT_TRUE(message.starts_with("The chat tab left the chat page for " + c.left_for)) << message;
        EXPECT_EQ(records.back().status, c.next_succeeds ? JobStatus::SUCCESS : JobStatus::FAILED);
        // One prompt for each photograph: the first was sent before its tab left the chat, and it
        // was not sent again.
        EXPECT_EQ(sim.state().at("prompts").size(), 2U) << "the second photograph was sent in the chat";
        worker->shutdown();
        worker->wait();
    }
}

}  // namespace
}  // namespace morvane::testing
