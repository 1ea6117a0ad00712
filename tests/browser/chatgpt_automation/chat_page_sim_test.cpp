// The chat page, login decision and new chat against the chat-service simulator.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/chatgpt_automation/browser_fixture.h"
#include "browser/sim/sim_process.h"
#include "unit/chatgpt_automation/log_capture.h"

namespace {

using morvane::LoginStatus;
using morvane::test::SimProcess;
using morvane::testing::LogCapture;

// Runs the login decision and the start of a new chat against one simulator process shared by the
// suite. Unlike the attachment suite it does not reset the simulator between tests: the checks
// read the page, the log and the automation's results, not the simulator's records. The starting
// state comes from the scenario in the address and from the cookies, which BrowserTest::SetUp
// clears.
class ChatPageSimTest : public morvane::testing::BrowserTest {
  protected:
    static void SetUpTestSuite() {
        BrowserTest::SetUpTestSuite();
        SimProcess::Options options;
        options.generation_ms = 300;
        options.upload_ms = 100;
        sim = std::make_unique<SimProcess>(options);
    }
    static void TearDownTestSuite() {
        sim.reset();
        BrowserTest::TearDownTestSuite();
    }

    static std::string start_url(const std::string& scenario) { return sim->url("?scenario=" + scenario); }

    static inline std::unique_ptr<SimProcess> sim;
};

TEST_F(ChatPageSimTest, LoginDecisionPerScenario) {
    struct Case {
        std::string scenario;
        LoginStatus expected;
    };
    const std::vector<Case> cases = {
        {"normal", LoginStatus::LOGIN_OK},
        {"logged_out", LoginStatus::LOGIN_REQUIRED},
        {"captcha", LoginStatus::CAPTCHA_REQUIRED},
        {"security_check", LoginStatus::SECURITY_REQUIRED},
    };
    for (const auto& c : cases) {
        // A fresh capture for each scenario. The text searched for ends in a line break right
        // after the address, so a query left in the log would fail the match.
        LogCapture log;
        auto automation = automation_for(start_url(c.scenario));
        EXPECT_EQ(automation.open_chatgpt(), c.expected) << c.scenario;
        // Repeating the decision on the page as it stands must give the same answer as the one
        // made while opening.
        EXPECT_EQ(automation.check_login(), c.expected) << c.scenario;
        // The logged address is cleaned: the scenario query never reaches the log.
        EXPECT_TRUE(log.contains("Login check result=" + std::string(morvane::to_string(c.expected)) +
                                 " current_url=" + sim->url("/") + "\n"))
            << c.scenario;
        if (c.scenario == "captcha") {
            EXPECT_TRUE(automation.check_chat_input()) << "the CAPTCHA wins although the composer is usable";
        }
    }
}

TEST_F(ChatPageSimTest, NewChatFromAChatWithRepliesByNavigation) {
    LogCapture log;
    auto automation = automation_for(start_url("existing_chat"));
    ASSERT_EQ(automation.open_chatgpt(), LoginStatus::LOGIN_OK);
    const morvane::MessageSnapshot before = automation.capture_snapshot();
    // Makes sure there are replies to leave behind; on an empty chat the zero counts below would
    // hold without any work.
    ASSERT_GT(before.assistant_message_count, 0);
    ASSERT_TRUE(before.last_assistant_identity);

    const morvane::MessageSnapshot fresh = automation.start_new_chat(7, "cat.jpg");

    EXPECT_EQ(fresh.user_message_count, 0);
    EXPECT_EQ(fresh.assistant_message_count, 0);
    EXPECT_FALSE(fresh.last_assistant_identity);
    EXPECT_TRUE(
        log.contains("New chat prepared by direct navigation conditions=[base_url, user_messages_empty, "
                     "assistant_messages_empty, message_input, last_assistant_removed, empty_state]"));
    EXPECT_TRUE(diagnostic_folders().empty());
}

TEST_F(ChatPageSimTest, AlreadyEmptyChatIsNeitherReloadedNorClicked) {
    LogCapture log;
    auto automation = automation_for(start_url("normal"));
    ASSERT_EQ(automation.open_chatgpt(), LoginStatus::LOGIN_OK);
    // A mark on window is lost when a new document loads, so finding it afterwards proves that the
    // page was not reloaded.
    page->evaluate("() => { window.__sameDocument = true; }");

    const morvane::MessageSnapshot snapshot = automation.start_new_chat();

    EXPECT_EQ(snapshot.user_message_count, 0);
    EXPECT_TRUE(log.contains("New chat already empty; navigation and button click skipped"));
    EXPECT_EQ(page->evaluate("() => window.__sameDocument === true"), true);
    // With nothing to stop the call returns false and does not throw; RunningAnswerRefusesANewChat
    // covers the true result.
    EXPECT_FALSE(automation.stop_generation_once()) << "no answer is running";
}

TEST_F(ChatPageSimTest, AddressThatKeepsTheChatIsResetByTheButton) {
    LogCapture log;
    auto automation = automation_for(start_url("sticky_new_chat"));
    ASSERT_EQ(automation.open_chatgpt(), LoginStatus::LOGIN_OK);
    page->locator("textarea[data-testid='prompt-textarea']").fill("hello");
    page->locator("button[data-testid='send-button']").click();
    // The answer must be complete, with its image shown and the stop button hidden, because
    // start_new_chat refuses while one is running.
    wait_until(
        "document.querySelectorAll(\"[data-message-author-role='assistant'] img\").length > 0 && "
        "!document.querySelector(\"button[data-testid='stop-button']:not([hidden])\")");
    // The simulator keeps the chat in this cookie. If navigation began before it was set, the
    // address might open an empty chat and the button fallback would not be needed.
    wait_until("document.cookie.includes('sim_active_chat')");

    // Direct navigation is tried first and fails because the old chat comes back; only then is the
    // button clicked. The two log checks below confirm both halves.
    const morvane::MessageSnapshot fresh = automation.start_new_chat();

    EXPECT_EQ(fresh.user_message_count, 0);
    EXPECT_EQ(fresh.assistant_message_count, 0);
    EXPECT_TRUE(
        log.contains("error_code=NEW_CHAT_NAVIGATION_FAILED direct navigation failed; trying bounded button "
                     "fallback"));
    EXPECT_TRUE(
        log.contains("New chat prepared by button selector=a[data-testid='create-new-chat-button'] "
                     "conditions=[base_url, user_messages_empty"));
}

TEST_F(ChatPageSimTest, RunningAnswerRefusesANewChat) {
    auto automation = automation_for(start_url("endless_generation"));
    ASSERT_EQ(automation.open_chatgpt(), LoginStatus::LOGIN_OK);
    page->locator("textarea[data-testid='prompt-textarea']").fill("hello");
    page->locator("button[data-testid='send-button']").click();
    wait_until("document.querySelector(\"button[data-testid='stop-button']\")?.offsetParent !== null");

    try {
        // The refusal must come as an exception with its own code, so a caller can tell it from a
        // chat that was started.
        automation.start_new_chat();
        FAIL() << "a new chat started while an answer was running";
    } catch (const morvane::AutomationFailure& failure) {
        EXPECT_EQ(failure.code(), "NEW_CHAT_START_FAILED");
        EXPECT_STREQ(failure.what(), "답변 생성이 끝난 뒤 다시 시도하세요.");
    }
    // The refusal left the answer running, so there is still something to stop and the call
    // returns true.
    EXPECT_TRUE(automation.stop_generation_once());
}

}  // namespace
