// Starts that fail or fall back; none may leave a process, lock file or connection behind.

#include <QProcess>

#include <fstream>
#include <sstream>

#include "browser_fixture.h"
#include "browser_manager/browser_manager_error.h"
#include "browser_manager/launch.h"
#include "platform/platform.h"
#include "support/file_text.h"
#include "unit/browser_manager/fake_browser.h"

namespace morvane::testing {
namespace {

using morvane::test::read_text;

// Hands the error back so that its code and text can be compared. If the start succeeds, the
// failure is recorded and an error with empty texts is returned, so the test carries on to its
// remaining checks.
BrowserManagerError start_failure(BrowserManager& manager) {
    try {
        manager.start();
    } catch (const BrowserManagerError& failure) {
        return failure;
    }
    ADD_FAILURE() << "the start succeeded";
    return BrowserManagerError("", "");
}

using FailedStartTest = BrowserManagerTest;

// Covers both ways a browser can fail to become ready: it exits with code 7, or it lives on
// without ever opening its debugging endpoint.
TEST_F(FailedStartTest, BrowsersThatExitOrNeverAnswerEndTheStartAndAreCleanedUp) {
    struct Case {
        std::string type;
        std::string script;
        std::string code;
        std::string message;
    };
    // The second script writes its shell's process id here; exec then replaces the shell with
    // sleep under the same id, so the file names the process that hangs.
    const auto pid_file = root() / "browser.pid";
    const std::vector<Case> cases = {
        {"msedge", "exit 7", "BROWSER_PROCESS_EXITED", "Browser process exited before CDP became ready (exit_code=7)"},
        {"chrome", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600", "CDP_ENDPOINT_TIMEOUT",
         "CDP endpoint did not become ready within 1.5 seconds"},
    };
    for (const auto& c : cases) {
        // Both passes record into the same fixture vector, and the comparison below expects the
        // texts of one start only.
        statuses.clear();
        const auto executable = write_fake_browser(root(), "fake-browser", c.script);
        auto settings = external_settings(executable.string());
        settings.browser_type = c.type;
        // This is the limit that ends the hanging case, and the expected message repeats it as 1.5
        // seconds.
        settings.browser_start_timeout_seconds = 1.5;
        settings.browser_shutdown_timeout_seconds = 1;
        BrowserManager manager(profile_root(), downloads(), settings);

        const auto failure = start_failure(manager);
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(std::string(failure.what()), c.message);
        // One attempt only: an explicit executable never falls back.
        const std::string label = c.type == "msedge" ? "Microsoft Edge" : "Google Chrome";
        // Both texts come before the failure; the list stopping here shows that the connection was
        // never reported as complete and no second browser was tried.
        EXPECT_EQ(statuses, (std::vector<std::string>{label + " 직접 실행 중", "CDP 연결 대기 중"}));
        EXPECT_FALSE(manager.is_running());
        EXPECT_EQ(manager.process_id(), std::nullopt);
        EXPECT_EQ(manager.launch_mode(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(profile_root() / c.type / ".morvane.lock"));
        // The caller already has the failure as an exception, so it must not arrive as a fatal
        // event too.
        EXPECT_TRUE(fatal_events.empty());
    }
    // The manager no longer knows the process after a failed start, so the id has to come from the
    // script's file.
    const auto hung_pid = std::stoll(read_text(pid_file));
    EXPECT_FALSE(platform::is_process_alive(hung_pid));
}

TEST_F(FailedStartTest, AProfileInUseByARunningProcessIsRefusedBeforeAnyBrowserStarts) {
    QProcess owner;
    // A real process other than the test, so the lock written below names a living foreign owner.
    owner.start("sleep", {"60"});
    ASSERT_TRUE(owner.waitForStarted());
    const auto lock = profile_root() / "chrome" / ".morvane.lock";
    // No manager has run yet, so the profile folder has to be made before the lock can be written.
    std::filesystem::create_directories(lock.parent_path());
    // The unnamed stream is closed at the end of this statement, so the id is on disk before the
    // manager looks for it.
    std::ofstream(lock) << owner.processId();

    BrowserManager manager(profile_root(), downloads(), external_settings());
    const auto failure = start_failure(manager);
    EXPECT_EQ(failure.code(), "BROWSER_PROFILE_CONFLICT");
    EXPECT_EQ(std::string(failure.what()),
              "Browser profile is already in use by process " + std::to_string(owner.processId()));
    // Launching announces itself with a status text first, so an empty list shows that the refusal
    // came earlier.
    EXPECT_TRUE(statuses.empty());
    // The other owner's lock and process stay as they were.
    EXPECT_EQ(read_text(lock), std::to_string(owner.processId()));
    EXPECT_EQ(owner.state(), QProcess::Running);
    // Ended and awaited here so that the QProcess is not destroyed while its process still runs.
    owner.kill();
    owner.waitForFinished();
}

TEST_F(FailedStartTest, AMissingChromeFallsBackOnlyWhenAllowed) {
    // Either browser, if installed, would be found by the search and change both outcomes, so the
    // test only makes sense without them.
    if (discover_browser_executable("chrome") || discover_browser_executable("msedge"))
        GTEST_SKIP() << "an installed Chrome or Edge would be started";
    // With no explicit path the manager has to search for Chrome itself, which is what lets a
    // fallback apply.
    auto settings = external_settings("");
    settings.allow_fallback = false;
    {
        // The inner block destroys this manager before the second one uses the same profile root.
        BrowserManager manager(profile_root(), downloads(), settings);
        const auto failure = start_failure(manager);
        EXPECT_EQ(failure.code(), "BROWSER_NOT_FOUND");
        EXPECT_STREQ(failure.what(), "Installed chrome executable was not found");
        EXPECT_FALSE(std::filesystem::exists(profile_root() / "chrome" / ".morvane.lock"));
    }
    settings.allow_fallback = true;
    BrowserManager manager(profile_root(), downloads(), settings);
    const auto page = manager.start();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(manager.selected_browser_type(), "chromium");
    EXPECT_EQ(manager.launch_mode(), "playwright_direct");
    // The fallback gets a profile folder named after the browser that really runs, not after the
    // configured one.
    EXPECT_EQ(manager.profile_dir(), profile_root() / "chromium");
    EXPECT_TRUE(std::filesystem::exists(profile_root() / "chromium" / ".morvane.lock"));
    manager.close();
    EXPECT_FALSE(std::filesystem::exists(profile_root() / "chromium" / ".morvane.lock"));
}

}  // namespace
}  // namespace morvane::testing
