// New chat on small fixture pages: which buttons are safe to click, and how every
// failure reaches the caller as NEW_CHAT_START_FAILED with its finer reason in the report.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/chatgpt_automation/browser_fixture.h"
#include "support/http_server.h"
#include "unit/chatgpt_automation/automation_test_access.h"
#include "unit/chatgpt_automation/log_capture.h"

namespace {

using morvane::AutomationFailure;
using morvane::testing::LogCapture;
using morvane::testing::read_report;

// A conversation with one exchange and a composer; resetChat() empties it the way a
// chat page's own new-chat control does, without loading a document.
std::string chat_page(const std::string& extra_markup, const std::string& extra_style = {}) {
    // The extra style goes inside the style element and the extra markup between the composer and
    // the script. Buttons and links get a fixed size, and the slide animation runs only where a
    // case asks for it. resetChat() removes both messages and sets the address to "/" through the
    // history, so the page then has zero counts and the server's root address without any request.
    return R"HTML(<!doctype html><html><head><meta charset="utf-8"><style>
button, a { display: inline-block; width: 120px; height: 32px; }
@keyframes slide { from { transform: translateX(0); } to { transform: translateX(300px); } }
)HTML" + extra_style +
           R"HTML(</style></head><body>
<main>
  <div data-message-author-role="user">draw a cat</div>
  <div data-message-author-role="assistant">here is a cat</div>
</main>
<textarea data-testid="prompt-textarea"></textarea>
)HTML" + extra_markup +
           R"HTML(
<script>
function resetChat() {
  document.querySelectorAll('[data-message-author-role]').forEach(e => e.remove());
  history.pushState({}, '', '/');
}
</script>
</body></html>)HTML";
}

// Found through its aria-label. The click brings both message counts to 0 and the address to "/",
// which is what a confirmed new chat needs when the start address is the root.
const std::string SAFE_BUTTON = R"X(<button aria-label="New chat" onclick="resetChat()">New</button>)X";

// What the report of a failed new chat must hold. cases() fills it by position, so reordering
// fields silently changes the expectations. last_selector and last_count must be set or left empty
// together, because the test reads last_count whenever last_selector is set.
struct Outcome {
    std::string reason;
    std::string summary;
    bool navigation_attempted = true;
    bool navigation_succeeded = false;
    bool click_attempted = false;
    std::optional<std::string> last_selector;  // metrics of the button pass, when it ran
    std::optional<int> last_count;
};

struct Case {
    std::string name;
    std::string html;
    bool start_at_fixture = false;   // start address is the fixture itself (navigation succeeds)
    std::optional<Outcome> failure;  // absent: the new chat is confirmed
};

// Shared by the pages where no button qualifies: two equal candidates, a covered button, a moving
// one and an open dialog. Only the reported count tells the ambiguous page from the other three.
const std::string NOT_FOUND = "새 대화 버튼을 안전하게 선택할 수 없습니다.";

// The name of a case doubles as the path of its page, so names must be unique and usable in an
// address. The failing cases follow how far the flow gets: refused before navigation, stopped
// after a navigation that worked, no acceptable button, or a click without the wanted effect.
std::vector<Case> cases() {
    // In the ambiguous page both links match a[href='/'], hence a count of 2. The covered, moving
    // and dialog pages contain no link, so the same selector reports 0 although their button
    // matches another candidate. delayed_reset starts with one exchange and empties itself 600 ms
    // after loading, so it passes only if the flow keeps checking after navigation.
    // navigation_keeps_replies loads its messages again; no button pass follows a navigation that
    // succeeded, so its metrics stay empty.
    return {
        {"safe_button", chat_page(SAFE_BUTTON), false, std::nullopt},
        {"delayed_reset", chat_page("<script>setTimeout(() => resetChat(), 600)</script>"), true,
         std::nullopt},
        {"ambiguous",
         chat_page(
             R"X(<a href="/" data-testid="create-new-chat-button" onclick="resetChat();return false">A</a>
                      <a href="/" data-testid="create-new-chat-button" onclick="resetChat();return false">B</a>)X"),
         false, Outcome{"NEW_CHAT_BUTTON_NOT_FOUND", NOT_FOUND, true, false, false, "a[href='/']", 2}},
        {"covered",
         chat_page(SAFE_BUTTON +
                   R"X(<div style="position:fixed;inset:0;background:rgba(0,0,0,0.05)"></div>)X"),
         false, Outcome{"NEW_CHAT_BUTTON_NOT_FOUND", NOT_FOUND, true, false, false, "a[href='/']", 0}},
        {"moving",
         chat_page(R"X(<button aria-label="New chat" style="animation: slide 0.4s linear infinite alternate"
                      onclick="resetChat()">New</button>)X"),
         false, Outcome{"NEW_CHAT_BUTTON_NOT_FOUND", NOT_FOUND, true, false, false, "a[href='/']", 0}},
        {"dialog_open", chat_page(SAFE_BUTTON + R"X(<div role="dialog">Notice</div>)X"), false,
         Outcome{"NEW_CHAT_BUTTON_NOT_FOUND", NOT_FOUND, true, false, false, "a[href='/']", 0}},
        {"button_does_nothing", chat_page(R"X(<button aria-label="New chat">New</button>)X"), false,
         Outcome{"NEW_CHAT_STATE_NOT_CONFIRMED", "New chat state was not confirmed", true, false, true,
                 "button[aria-label*='New chat']", 1}},
        // The hit test accepts the surrounding element, but the click never reaches the button.
        {"click_refused", chat_page(R"X(<div><button aria-label="New chat" style="pointer-events:none"
                      onclick="resetChat()">New</button></div>)X"),
         false,
         Outcome{"NEW_CHAT_BUTTON_CLICK_TIMEOUT", "새 대화 버튼을 클릭할 수 없습니다.", true, false, true,
                 "button[aria-label*='New chat']", 1}},
        {"navigation_keeps_replies", chat_page(""), true,
         Outcome{"NEW_CHAT_STATE_NOT_CONFIRMED", "새 대화 준비 상태를 확인할 수 없습니다.", true, true, false,
                 std::nullopt, std::nullopt}},
        {"logged_out", R"X(<!doctype html><button data-testid="login-button">Log in</button>)X", false,
         Outcome{"NEW_CHAT_START_FAILED", "사용자 로그인이 필요합니다.", false, false, false, std::nullopt,
                 std::nullopt}},
        {"answer_running", chat_page(R"X(<button data-testid="stop-button">Stop</button>)X"), false,
         Outcome{"NEW_CHAT_START_FAILED", "답변 생성이 끝난 뒤 다시 시도하세요.", false, false, false,
                 std::nullopt, std::nullopt}},
    };
}

class NewChatFixtureTest : public morvane::testing::BrowserTest {
  protected:
    // A 204 answer makes the browser keep the document it already shows. The fixture page with its
    // messages and button is therefore still open when the button pass begins. The base SetUp runs
    // first so that its preparation is done before this one.
    void SetUp() override {
        BrowserTest::SetUp();
        // The start address answers "no content", so its navigation fails and the
        // button pass is what remains.
        server.add("/", test_support::HttpResponse{204, "text/html", "", {}});
    }

    test_support::HttpServer server;
};

TEST_F(NewChatFixtureTest, ButtonSafetyAndFailureReasons) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = "/" + c.name;
        server.add_html(path, c.html);
        page->goto_url(server.url(path));
        // Failing cases leave folders behind while the loop runs, so a confirmed chat is checked
        // against the count before it and not against zero.
        const auto folders_before = diagnostic_folders().size();
        // With the fixture as start address the navigation loads the same page afresh, including
        // its script. Otherwise the start address is the root, whose navigation fails.
        auto automation = automation_for(server.url(c.start_at_fixture ? path : "/"));

        if (!c.failure) {
            // The returned snapshot must describe the chat after the reset: the page had one
            // message of each kind before, and both counts have to be 0 now.
            const morvane::MessageSnapshot fresh = automation.start_new_chat();
            EXPECT_EQ(fresh.user_message_count, 0);
            EXPECT_EQ(fresh.assistant_message_count, 0);
            EXPECT_EQ(diagnostic_folders().size(), folders_before);
            continue;
        }

        const Outcome& expected = *c.failure;
        try {
            // The job number and source name have no effect on the expected outcome; they are
            // passed so that the report can be checked for them below.
            automation.start_new_chat(12, "my cat.jpg");
            ADD_FAILURE() << "new chat unexpectedly confirmed";
            continue;
        } catch (const AutomationFailure& failure) {
            EXPECT_EQ(failure.code(), "NEW_CHAT_START_FAILED");
            EXPECT_EQ(failure.error().category, morvane::ErrorCategory::STOP_REQUIRED);
            EXPECT_EQ(failure.what(), expected.summary);
            // The next line dereferences the folder, so the check has to be an ASSERT. It leaves
            // the whole test when it fails, and the remaining cases do not run.
            ASSERT_TRUE(failure.artifact_dir());
            const auto report = read_report(*failure.artifact_dir());
            EXPECT_EQ(report["failure_reason_code"], expected.reason);
            EXPECT_EQ(report["error_code"], "NEW_CHAT_START_FAILED");
            EXPECT_EQ(report["current_stage"], "NEW_CHAT");
            EXPECT_EQ(report["selector_name"], "NEW_CHAT_SELECTORS");
            // This is the length of the new-chat candidate list, so adding or removing a candidate
            // there means changing this number too.
            EXPECT_EQ(report["selector_candidates"].size(), 4u);
            EXPECT_EQ(report["job_id"], 12);
            EXPECT_EQ(report["source_name"], "my cat.jpg");
            EXPECT_EQ(report["error_message"], expected.summary);
            EXPECT_EQ(report["direct_navigation_attempted"], expected.navigation_attempted);
            EXPECT_EQ(report["direct_navigation_succeeded"], expected.navigation_succeeded);
            EXPECT_EQ(report["button_click_attempted"], expected.click_attempted);
            // Null means that the button pass never ran. It must stay distinct from a count of 0,
            // which means that the pass ran and its reported selector matched nothing.
            if (expected.last_selector) {
                EXPECT_EQ(report["selected_selector"], *expected.last_selector);
                EXPECT_EQ(report["locator_count"], *expected.last_count);
            } else {
                EXPECT_TRUE(report["selected_selector"].is_null());
                EXPECT_TRUE(report["locator_count"].is_null());
            }
            // The logged-out page and the running answer are refused before navigation, so no
            // earlier counts are expected of them. The other failing pages all come from
            // chat_page() and hold exactly one exchange.
            if (expected.navigation_attempted) {
                EXPECT_EQ(report["user_message_count_before"], 1);
                EXPECT_EQ(report["assistant_message_count_before"], 1);
            }
            // The page is still open after each of these failures, so both the picture and the
            // markup can be saved.
            EXPECT_TRUE(std::filesystem::exists(*failure.artifact_dir() / "screenshot.png"));
            EXPECT_TRUE(std::filesystem::exists(*failure.artifact_dir() / "page.html"));
        }
    }
}

TEST_F(NewChatFixtureTest, StartAddressMatchesWithoutQueryFragmentOrTrailingSlash) {
    server.add_html("/chat", "<!doctype html><textarea data-testid='prompt-textarea'></textarea>");
    // The open address carries a query and a fragment itself, so both sides of the comparison have
    // to be reduced, not just the start address.
    page->goto_url(server.url("/chat?session=4#bottom"));
    // A default snapshot has no messages, which leaves the address as the only thing that varies
    // in the loop.
    const morvane::MessageSnapshot empty;
    // The open address reduces to "/chat". "/chat/", "/chat?model=x" and "/chat#top" reduce to the
    // same, while "/" and "/chat/other" remain different paths and must not match.
    const std::vector<std::pair<std::string, bool>> start_addresses = {
        {server.url("/chat"), true},     {server.url("/chat/"), true}, {server.url("/chat?model=x"), true},
        {server.url("/chat#top"), true}, {server.url("/"), false},     {server.url("/chat/other"), false},
    };
    for (const auto& [start, is_start] : start_addresses) {
        auto automation = automation_for(start);
        EXPECT_EQ(morvane::ChatGptAutomationTestAccess(automation).is_empty_new_chat(empty), is_start)
            << start;
    }

    // An empty chat needs no user message, no reply and a visible composer as well.
    auto automation = automation_for(server.url("/chat"));
    morvane::ChatGptAutomationTestAccess access(automation);
    morvane::MessageSnapshot with_reply;
    with_reply.assistant_message_count = 1;
    EXPECT_FALSE(access.is_empty_new_chat(with_reply));
    // The textarea stays in the document and only stops being visible. The loop accepted this
    // address with the same empty snapshot, so the refusal comes from visibility alone.
    page->evaluate("() => document.querySelector('textarea').style.display = 'none'");
    EXPECT_FALSE(access.is_empty_new_chat(empty));
}

TEST_F(NewChatFixtureTest, ClosedPageFailsWithoutTouchingIt) {
    // Closed before the automation exists, so no step of the flow has a usable page.
    page->close();
    auto automation = automation_for(server.url("/"));
    try {
        automation.start_new_chat();
        FAIL() << "new chat on a closed page";
    } catch (const AutomationFailure& failure) {
        EXPECT_EQ(failure.code(), "NEW_CHAT_START_FAILED");
        EXPECT_STREQ(failure.what(), "브라우저 페이지가 닫혀 있습니다.");
        ASSERT_TRUE(failure.artifact_dir());
        const auto report = read_report(*failure.artifact_dir());
        EXPECT_EQ(report["failure_reason_code"], "NEW_CHAT_START_FAILED");
        EXPECT_EQ(report["direct_navigation_attempted"], false);
        EXPECT_EQ(report["button_click_attempted"], false);
        // The count is null and not 0, because 0 would read as a chat that was looked at and found
        // empty.
        EXPECT_TRUE(report["user_message_count_after"].is_null());
        EXPECT_EQ(report["current_url"], "");
        EXPECT_FALSE(std::filesystem::exists(*failure.artifact_dir() / "screenshot.png"));
    }
}

TEST_F(NewChatFixtureTest, StopRequestIsAStopWhereverItArrives) {
    // The button is clicked but changes nothing, so the flow ends in a wait; the stop
    // request may arrive in any step before that, and must surface as a stop each time.
    server.add_html("/stuck", chat_page(R"X(<button aria-label="New chat">New</button>)X"));
    // Each number is how many stop tests answer "go on" before the request arrives: with 0 the
    // first test stops the flow, with 20 the twenty-first does.
    for (int allowed_tests : {0, 3, 8, 20}) {
        SCOPED_TRACE(allowed_tests);
        page->goto_url(server.url("/stuck"));
        int stop_tests = 0;
        auto options = morvane::testing::fast_options();
        // Far longer than the test needs, so the wait for confirmation does not time out before
        // the larger allowances are used up.
        options.new_chat_timeout_ms = 60000;
        // Once the count passes the allowance the answer stays true, so later tests cannot
        // withdraw the stop. The lambda refers to locals of this loop pass, which are declared
        // before the automation and so outlive it.
        options.should_stop = [&] { return ++stop_tests > allowed_tests; };
        auto automation = automation_for(server.url("/"), options);

        EXPECT_THROW(automation.start_new_chat(), morvane::StopRequested);
    }
    // Checked once after the loop, so it covers all four stops together.
    EXPECT_TRUE(diagnostic_folders().empty()) << "a stop writes no diagnostic folder";
}

}  // namespace
