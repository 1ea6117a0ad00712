// The login decision on fixture pages that combine the signs the simulator keeps apart.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/chatgpt_automation/browser_fixture.h"
#include "support/http_server.h"
#include "unit/chatgpt_automation/log_capture.h"

namespace {

using morvane::LoginStatus;
using morvane::testing::LogCapture;

// One server lives for the whole test, so every page added in a loop stays reachable under its own
// path.
class LoginFixtureTest : public morvane::testing::BrowserTest {
  protected:
    test_support::HttpServer server;
};

TEST_F(LoginFixtureTest, DecisionOrder) {
    const std::string composer = "<textarea data-testid='prompt-textarea'></textarea>";
    const std::string login_link = "<a href='/auth/login'>Log in</a>";
    struct Case {
        std::string name;
        std::string body;
        LoginStatus expected;
    };
    // Bodies with two signs fix which one wins: the composer beats a login link, security text
    // beats the composer, and a captcha beats a security element. A captcha hidden with
    // display:none does not count, so that page still reads as logged in.
    const std::vector<Case> cases = {
        {"composer_and_login_link", composer + login_link, LoginStatus::LOGIN_OK},
        {"login_link_only", login_link, LoginStatus::LOGIN_REQUIRED},
        {"neither", "<p>Loading…</p>", LoginStatus::SELECTORS_FAILED},
        {"hidden_captcha", composer + "<div class='g-recaptcha' style='display:none'></div>",
         LoginStatus::LOGIN_OK},
        {"security_text_beside_composer", composer + "<p>Verify you are human</p>",
         LoginStatus::SECURITY_REQUIRED},
        {"captcha_and_security", "<div class='h-captcha'>x</div><div id='challenge-running'>y</div>",
         LoginStatus::CAPTCHA_REQUIRED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps a line logged for one page from answering for the
        // next.
        LogCapture log;
        server.add_html("/" + c.name, "<!doctype html><html><body>" + c.body + "</body></html>");
        page->goto_url(server.url("/" + c.name));
        auto automation = automation_for(server.url("/"));

        EXPECT_EQ(automation.check_login(), c.expected);
        // Compares two booleans, so the line must appear for the page with no sign at all and must
        // be absent in the other cases.
        EXPECT_EQ(log.contains("stage=LOGIN_CHECK Chat input is not available during login check"),
                  c.expected == LoginStatus::SELECTORS_FAILED);
    }
}

TEST_F(LoginFixtureTest, SecurityFrameOfTheConfiguredHost) {
    server.add_html("/frame", "<!doctype html><p>challenge</p>");
    // The local server delivers the frame, and the configured host stands only in the query string
    // of its address. Detection therefore has to look at the address text beyond its real host.
    server.add_html("/guarded", "<!doctype html><iframe src='" +
                                    server.url("/frame?host=verify.example.test") +
                                    "' width='300' height='80'></iframe>");
    page->goto_url(server.url("/guarded"));

    // The open page is the same for both calls; the second adds the host option.
    EXPECT_FALSE(automation_for(server.url("/")).detect_security_screen());
    auto options = morvane::testing::fast_options();
    options.security_check_host = "verify.example.test";
    EXPECT_TRUE(automation_for(server.url("/"), options).detect_security_screen());
}

}  // namespace
