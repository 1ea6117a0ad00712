// The running browser's unexpected ends, crashes and a stubborn shutdown.

#include <csignal>
#include <chrono>
#include <thread>
#include <fstream>
#include <sstream>

#include "browser_fixture.h"
#include "browser_manager/browser_manager_error.h"
#include "cdp/browser.h"
#include "cdp/context.h"
#include "cdp/errors.h"
#include "cdp/page.h"
#include "cdp/session.h"
#include "platform/platform.h"
#include "unit/browser_manager/fake_browser.h"

namespace morvane::testing {
namespace {

/// Ends the browser the way the system does when its last window is closed.
void end_browser_politely(std::int64_t pid) { ::kill(static_cast<pid_t>(pid), SIGTERM); }

using EventsTest = BrowserManagerTest;

// An external browser's end shows itself twice, as a process exit and as a driver event. The first
// pass pumps events and the second polls the process without pumping; both must end in a single
// BROWSER_PROCESS_EXITED.
TEST_F(EventsTest, TheUserClosingTheExternalBrowserGivesOneFatalEventWhicheverSignComesFirst) {
    for (const bool poll_process_first : {false, true}) {
        // The recorder belongs to the fixture and would carry the first pass's event into the
        // second.
        fatal_events.clear();
        BrowserManager manager(profile_root(), downloads(), external_settings());
        manager.start();
        end_browser_politely(*manager.process_id());
        if (poll_process_first) {
            // Without pumping, no driver event arrives: the process exit is seen first.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            // Sleeping instead of pumping keeps the Qt event loop still, and the deadline stops a
            // missed exit from hanging the test.
            while (manager.is_running() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_FALSE(manager.is_running()) << "the ended browser process was never noticed";
        } else {
            EXPECT_TRUE(pump_until(manager, [&] { return !fatal_events.empty(); }));
        }
        // Gives the other sign time to arrive; without this wait a duplicate event would come too
        // late to be seen.
        pump(500);
        EXPECT_FALSE(manager.is_running());
        // Comparing the whole list fails on a second event as well as on a wrong code; the
        // streamed flag tells which pass failed.
        ASSERT_EQ(fatal_codes(), std::vector<std::string>{"BROWSER_PROCESS_EXITED"}) << poll_process_first;
        // The exact text with its exit code is checked only where the process exit is known to be
        // noticed first.
        if (poll_process_first) {
            EXPECT_EQ(fatal_events[0].second, "Browser process exited unexpectedly (exit_code=0)");
        }
        EXPECT_TRUE(manager.unexpected_exit());
        EXPECT_EQ(manager.get_page(), nullptr);
        // Closing after the browser has already gone must neither throw nor leave the lock, and
        // the count below shows that it adds no event.
        EXPECT_NO_THROW(manager.close());
        EXPECT_FALSE(std::filesystem::exists(profile_root() / "chrome" / ".morvane.lock"));
        EXPECT_EQ(fatal_events.size(), 1U);
    }
}

TEST_F(EventsTest, TheUserClosingTheDriversChromiumGivesOneBrowserClosedEvent) {
    BrowserManager manager(profile_root(), downloads(), driver_settings());
    const auto page = manager.start();
    // In driver mode the process id is read from the browser object behind the page.
    end_browser_politely(*page->context()->browser()->process_id());
    EXPECT_TRUE(pump_until(manager, [&] { return !fatal_events.empty(); }));
    pump(300);
    ASSERT_EQ(fatal_events.size(), 1U);
    // Unlike the external mode, the code here is BROWSER_CLOSED and the message has no exit code.
    EXPECT_EQ(fatal_events[0], std::make_pair(std::string("BROWSER_CLOSED"),
                                              std::string("Browser was closed outside the application")));
    EXPECT_FALSE(manager.is_running());

    // The manager can open a browser again without an explicit close first.
    ASSERT_NE(manager.start(), nullptr);
    EXPECT_TRUE(manager.is_running());
    manager.close();
    EXPECT_FALSE(std::filesystem::exists(profile_root() / "chromium" / ".morvane.lock"));
    // Still the one event from the first browser: a close that was asked for reports nothing.
    EXPECT_EQ(fatal_events.size(), 1U);
}

TEST_F(EventsTest, APageCrashIsReportedWithoutItsQueryAndTheBrowserKeepsRunning) {
    BrowserManager manager(profile_root(), downloads(), driver_settings());
    const auto page = manager.start();
    // Opens the address with query and fragment, so the message checked below could show them if
    // they were not cut off.
    page->goto_url(chat_url);
    try {
        // Limited to 2000 ms because a crashed renderer may never send its reply; either outcome
        // is accepted, as the proof is the event.
        page->session().send("Page.crash", cdp::Json::object(), 2000);
    } catch (const cdp::Error&) {
        // The renderer may die before it answers.
    }
    EXPECT_TRUE(pump_until(manager, [&] { return !fatal_events.empty(); }));
    ASSERT_EQ(fatal_events.size(), 1U);
    EXPECT_EQ(fatal_events[0].first, "BROWSER_CRASH");
    EXPECT_EQ(fatal_events[0].second, "Browser page crashed at " + chat_server.url("/chat"));
    // A page crash is fatal for the page only, so the manager must still count as running, in
    // contrast to the process exits above.
    EXPECT_TRUE(manager.is_running());
    manager.close();
    EXPECT_EQ(fatal_events.size(), 1U);
}

TEST_F(EventsTest, ABrowserProcessThatIgnoresTerminateIsKilledAndItsLockRemoved) {
    // The started process keeps running after its Chromium has closed and shrugs off SIGTERM.
    const auto wrapper = write_fake_browser(root(), "stubborn-chrome",
                                            std::string(TEST_CHROMIUM) +
                                                " \"$@\" &\ntrap '' TERM\nwhile :; do sleep 0.05; done");
    auto settings = external_settings(wrapper.string());
    // The wrapper's loop never ends by itself, so the polite wait has to run out in full; half a
    // second keeps that short.
    settings.browser_shutdown_timeout_seconds = 0.5;
    BrowserManager manager(profile_root(), downloads(), settings);
    manager.start();
    // Read before the close, and it is the wrapper's own process, not that of the Chromium it
    // starts in the background.
    const auto pid = *manager.process_id();
    EXPECT_NO_THROW(manager.close());
    EXPECT_FALSE(platform::is_process_alive(pid));
    EXPECT_FALSE(std::filesystem::exists(profile_root() / "chrome" / ".morvane.lock"));
    // Even a forced kill is part of a requested close and must not be reported as an unexpected
    // end.
    EXPECT_TRUE(fatal_events.empty());
}

}  // namespace
}  // namespace morvane::testing
