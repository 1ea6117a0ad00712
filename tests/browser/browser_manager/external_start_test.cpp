// Chrome started as a separate process and attached over loopback CDP (played by the
// test Chromium), and the driver's own Chromium.

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpSocket>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "browser_fixture.h"
#include "browser_manager/browser_manager_error.h"
#include "cdp/browser.h"
#include "cdp/context.h"
#include "cdp/page.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "support/file_text.h"

namespace morvane::testing {
namespace {

using morvane::test::read_text;

// Blocks for up to one second; a refused connection and one that gets no answer both count as
// false.
bool accepts_connection(const QHostAddress& address, int port) {
    QTcpSocket socket;
    socket.connectToHost(address, static_cast<quint16>(port));
    return socket.waitForConnected(1000);
}

// Sends the log to a file under the temporary root so that a test can search what the manager
// wrote.
class ExternalStartTest : public BrowserManagerTest {
protected:
    void SetUp() override { _log_file = logging::configure_logging(root() / "logs"); }
    // TearDown runs before the fixture is destroyed, so logging is reset while the temporary root
    // still exists.
    void TearDown() override { logging::reset_logging(); }
    std::string log_text() const { return read_text(_log_file); }

private:
    std::filesystem::path _log_file;
};

// Follows one external browser through its whole life. The process id, port and lock path are
// stored while it runs, because the manager forgets its process on close and the checks afterwards
// still need them.
TEST_F(ExternalStartTest, AttachesOverLoopbackReusesTheChatTabAndLeavesNothingAfterClose) {
    BrowserManager manager(profile_root(), downloads(), external_settings());
    const auto page = manager.start();

    // The full list is compared, so a missing, extra or reordered status text fails the test.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Google Chrome 직접 실행 중", "CDP 연결 대기 중", "CDP 연결 완료",
                                                  "ChatGPT 페이지 열림", "사용자 로그인 대기 중"}));
    EXPECT_EQ(manager.launch_mode(), "external_cdp");
    EXPECT_EQ(manager.selected_browser_type(), "chrome");
    EXPECT_EQ(manager.selected_executable_path(), std::filesystem::path(TEST_CHROMIUM));
    // An ASSERT, because both optionals are dereferenced right after it.
    ASSERT_TRUE(manager.process_id() && manager.cdp_port());
    const auto pid = *manager.process_id();
    const int port = *manager.cdp_port();

    // The browser opened the chat address itself; that tab is used, no second one.
    EXPECT_EQ(page->url().rfind(chat_server.url("/chat"), 0), 0U) << page->url();
    EXPECT_EQ(page->context()->pages().size(), 1U);
    // A second start on a running manager hands back the same page instead of opening another
    // browser.
    EXPECT_EQ(manager.start(), page);

    const auto lock = profile_root() / "chrome" / ".morvane.lock";
    EXPECT_EQ(manager.profile_dir(), profile_root() / "chrome");
    // The lock names the process that owns the manager, here the test itself, and not the browser.
    EXPECT_EQ(read_text(lock), std::to_string(platform::current_process_id()));
    EXPECT_TRUE(std::filesystem::exists(profile_root() / "chrome" / "Local State") ||
                std::filesystem::exists(profile_root() / "chrome" / "Default"));

    // The debugging port answers on loopback only.
    EXPECT_TRUE(accepts_connection(QHostAddress("127.0.0.1"), port));
    QList<QHostAddress> other_addresses = QNetworkInterface::allAddresses();
    other_addresses << QHostAddress("::1");
    for (const QHostAddress& address : other_addresses) {
        if (address.isEqual(QHostAddress("127.0.0.1"), QHostAddress::TolerantConversion)) continue;
        EXPECT_FALSE(accepts_connection(address, port)) << address.toString().toStdString();
    }

    // Dialogs are dismissed at once: the script goes on and its confirm is cancelled.
    EXPECT_EQ(page->evaluate("() => { alert('hello'); return confirm('sure?'); }"), false);

    // The browser's own downloads land in the downloads folder.
    page->evaluate("() => { const a = document.createElement('a'); a.href = 'data:text/plain,hello';"
                   " a.download = 'note.txt'; document.body.appendChild(a); a.click(); }");
    // The download finishes some time after the click; comparing the content rather than the
    // file's existence keeps a half-written file from ending the wait.
    EXPECT_TRUE(pump_until(manager, [&] { return read_text(downloads() / "note.txt") == "hello"; }));

    // A new tab becomes current; once it closes the chat tab is current again.
    const auto second = page->context()->new_page();
    // The new tab is current as soon as new_page returns, whereas the close below is noticed only
    // after events have been delivered.
    EXPECT_EQ(manager.get_page(), second);
    second->close();
    EXPECT_TRUE(pump_until(manager, [&] { return manager.get_page() == page; }));

    EXPECT_TRUE(manager.is_running());
    manager.close();
    EXPECT_FALSE(manager.is_running());
    EXPECT_EQ(manager.get_page(), nullptr);
    // A plain close counts as requested by the user and not as an unexpected exit; close(false) in
    // the driver test leaves the user flag unset.
    EXPECT_TRUE(manager.shutdown_requested());
    EXPECT_TRUE(manager.user_close_requested());
    EXPECT_FALSE(manager.unexpected_exit());
    EXPECT_EQ(manager.launch_mode(), std::nullopt);
    EXPECT_EQ(manager.process_id(), std::nullopt);
    EXPECT_FALSE(platform::is_process_alive(pid));
    EXPECT_FALSE(std::filesystem::exists(lock));
    // Leaves time for late signs of the ended browser, which must not turn a requested close into
    // a fatal event.
    pump(300);
    EXPECT_TRUE(fatal_events.empty());

    const std::string log = log_text();
    // The browser was started on an address holding both markers, so their absence shows that the
    // log cuts the address after its path.
    EXPECT_EQ(log.find("SECRET123"), std::string::npos);
    EXPECT_EQ(log.find("fragment-secret"), std::string::npos);
    // The line break straight after the path proves that nothing of the query follows it.
    EXPECT_NE(log.find("Browser page opened url=" + chat_server.url("/chat") + "\n"), std::string::npos);
    EXPECT_NE(log.find("Dismissing browser dialog type=alert"), std::string::npos);
    EXPECT_NE(log.find("Dismissing browser dialog type=confirm"), std::string::npos);
    EXPECT_NE(log.find("External browser download path configured"), std::string::npos);
    // Pins the launch switches as logged: the debugging port is used and the pipe is not, and
    // neither the sandbox nor web security is turned off.
    EXPECT_NE(log.find("stage=BROWSER_SECURITY Browser launch security unsafe_arg_no_sandbox=false "
                       "unsafe_arg_disable_web_security=false remote_debugging_pipe=false remote_debugging_port=true"),
              std::string::npos);
    EXPECT_NE(log.find("Browser closed"), std::string::npos);
}

// The counterpart of the external test: the driver's Chromium has no status texts, no selected
// executable path and no debugging port.
TEST_F(ExternalStartTest, DriverModeLaunchesItsOwnChromiumWithoutStatusTexts) {
    const auto profiles = root() / "profiles";
    BrowserManager manager(profiles, downloads(), driver_settings());
    const auto page = manager.start();
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(manager.launch_mode(), "playwright_direct");
    EXPECT_EQ(manager.selected_browser_type(), "chromium");
    EXPECT_EQ(manager.selected_executable_path(), std::nullopt);
    EXPECT_EQ(manager.cdp_port(), std::nullopt);
    // A root not named browser_profile is the profile itself.
    EXPECT_EQ(read_text(profiles / ".morvane.lock"), std::to_string(platform::current_process_id()));
    EXPECT_EQ(manager.get_page(), page);
    // Fetched while the browser is open, so that the end of its process can be checked after the
    // close.
    const auto pid = page->context()->browser()->process_id();
    ASSERT_TRUE(pid);

    // Only the thread that started the browser may close it or ask about it; a refused
    // call changes nothing.
    std::vector<std::string> foreign;
    // Exceptions are caught inside the thread, since one that left it would end the whole test
    // program. The results are read only after join, so the vector needs no lock.
    std::thread([&] {
        const std::vector<std::function<void()>> calls = {[&] { manager.close(); }, [&] { manager.is_running(); },
                                                          [&] { manager.get_page(); }};
        for (const auto& call : calls) {
            try {
                call();
                foreign.emplace_back("accepted");
            } catch (const BrowserManagerError& failure) {
                foreign.push_back(failure.code() + ": " + failure.what());
            }
        }
    }).join();
    // Three equal refusals in call order; a call that got through would show as "accepted" in its
    // place.
    EXPECT_EQ(foreign, std::vector<std::string>(3, "THREAD_ERROR: BrowserManager must be used from its owner thread"));
    EXPECT_TRUE(manager.is_running());
    // The refused close must not have marked the manager as shutting down.
    EXPECT_FALSE(manager.shutdown_requested());

    // Closes without counting it as the user's wish, yet the process and the lock go just as with
    // a plain close.
    manager.close(false);
    EXPECT_FALSE(manager.user_close_requested());
    EXPECT_FALSE(manager.is_running());
    EXPECT_FALSE(platform::is_process_alive(*pid));
    EXPECT_FALSE(std::filesystem::exists(profiles / ".morvane.lock"));
    EXPECT_TRUE(fatal_events.empty());
}

}  // namespace
}  // namespace morvane::testing
