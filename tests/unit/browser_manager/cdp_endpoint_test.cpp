/*
 * Checks the wait for a browser's debugging endpoint and the control of the child process behind
 * it. The wait runs against a local HTTP stub, a port where nothing listens, or a child that exits
 * at once, and wait_failure turns the expected exception into a value to compare. The process
 * tests use a child that ignores polite termination, which has to report through a file that it is
 * ready before a test may try to end it.
 */
#include "browser_manager/cdp_endpoint.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <thread>

#include "browser_manager/browser_manager_error.h"
#include "browser_manager/browser_process.h"
#include "browser_manager/launch.h"
#include "http_stub.h"
#include "path_text/path_text.h"
#include "platform/platform.h"
#include "support/test_child.h"

namespace morvane {
namespace {

// Without a process the wait can end only by an answer or the deadline. ADD_FAILURE does not leave
// the function, so an unexpected success still returns an error with empty fields for the caller
// to compare.
BrowserManagerError wait_failure(int port, double timeout, BrowserProcess* process = nullptr) {
    try {
        wait_for_cdp_endpoint(port, timeout, process);
    } catch (const BrowserManagerError& failure) {
        return failure;
    }
    ADD_FAILURE() << "the wait succeeded";
    return BrowserManagerError("", "");
}

TEST(FormatSeconds, DropsTrailingZeros) {
    EXPECT_EQ(format_seconds(30), "30");
    EXPECT_EQ(format_seconds(2.5), "2.5");
    EXPECT_EQ(format_seconds(0.25), "0.25");
    EXPECT_EQ(format_seconds(0), "0");
}

TEST(WaitForCdpEndpoint, ReturnsOnStatus200) {
    HttpStub endpoint(200);
    EXPECT_NO_THROW(wait_for_cdp_endpoint(endpoint.port(), 30));
    // The first good answer ends the wait, with no second request to confirm it.
    EXPECT_EQ(endpoint.requests(), 1);
}

TEST(WaitForCdpEndpoint, KeepsPollingAnEndpointAnswering404UntilTheDeadline) {
    HttpStub endpoint(404);
    const auto failure = wait_failure(endpoint.port(), 0.5);
    EXPECT_EQ(failure.code(), "CDP_ENDPOINT_TIMEOUT");
    EXPECT_STREQ(failure.what(), "CDP endpoint did not become ready within 0.5 seconds");
    // More than one request shows that a 404 means "not ready yet" and is asked again, not taken
    // as final.
    EXPECT_GT(endpoint.requests(), 1);
}

TEST(WaitForCdpEndpoint, TimesOutWhenNothingListens) {
    // The port is free and gets no listener, so a failed connection is retried until the deadline
    // like a bad status and ends in the same code.
    const auto failure = wait_failure(allocate_local_cdp_port(), 0.3);
    EXPECT_EQ(failure.code(), "CDP_ENDPOINT_TIMEOUT");
    EXPECT_STREQ(failure.what(), "CDP endpoint did not become ready within 0.3 seconds");
}

TEST(WaitForCdpEndpoint, NoticesAnExitedBrowserAtTheNextPoll) {
    auto process = BrowserProcess::start(test::test_child_command({"exit", "3"}));
    // A deadline far beyond the test's own time limit: only the exit can end this wait.
    const auto failure = wait_failure(allocate_local_cdp_port(), 3600, process.get());
    EXPECT_EQ(failure.code(), "BROWSER_PROCESS_EXITED");
    EXPECT_STREQ(failure.what(), "Browser process exited before CDP became ready (exit_code=3)");
}

/// Starts a child that ignores polite termination requests and returns once it does.
std::unique_ptr<BrowserProcess> start_stubborn_process(const QTemporaryDir& folder) {
    // The child creates this file once it ignores termination; a request sent earlier could end it
    // and spoil the test.
    const auto ready = path_text::from_qstring(folder.path()) / "ready";
    auto process = BrowserProcess::start(test::test_child_command({"stubborn", path_text::to_utf8(ready)}));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(ready) && !process->has_exited() &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An ASSERT would need a function returning void, so this records the failure and still hands
    // the process back.
    EXPECT_TRUE(std::filesystem::exists(ready)) << "the stubborn child never got ready";
    return process;
}

TEST(BrowserProcess, WaitsBecomeWholeMillisecondsRoundedUpAndNeverNegative) {
    struct Case {
        double seconds;
        int milliseconds;
    };
    // Qt reads a negative wait as "forever", so nothing below zero may come out.
    const Case cases[] = {
        {1.5, 1500},  {0.0001, 1},          {0.0, 0},    {-3.0, 0}, {std::nan(""), 0},
        {-0.0001, 0}, {1.0e12, 2000000000}, {2.5e-3, 3},
    };
    // Rounding goes up so that a short wait does not become none: 0.0001 s is 0.1 ms and gives 1,
    // 2.5 ms gives 3. The huge value would overflow an int and is capped; NaN counts as zero.
    for (const Case& c : cases) EXPECT_EQ(to_milliseconds(c.seconds), c.milliseconds) << c.seconds;
}

TEST(BrowserProcess, EscalatesFromTerminateToKill) {
    EXPECT_THROW(BrowserProcess::start({"/nonexistent/browser"}), std::runtime_error);

    QTemporaryDir folder;
    auto process = start_stubborn_process(folder);
    ASSERT_GT(process->pid(), 0);
    process->terminate();
    // Still running after the polite request, which proves that the exit below comes from kill().
    EXPECT_FALSE(process->wait_for_exit(0.3));
    process->kill();
    EXPECT_TRUE(process->wait_for_exit(10));
#ifdef _WIN32
    // Qt kills with TerminateProcess and this code.
    EXPECT_EQ(process->exit_code(), 0xF291);
#else
    // Death by a signal is reported as the negative signal number, here SIGKILL, 9.
    EXPECT_EQ(process->exit_code(), -9);
#endif
}

TEST(BrowserProcess, DestructionLeavesNoProcessBehind) {
    QTemporaryDir folder;
    auto process = start_stubborn_process(folder);
    // Read before the reset, which destroys the object. The destructor must have ended even this
    // stubborn child by the time it returns, as the check follows at once.
    const auto pid = process->pid();
    process.reset();
    EXPECT_FALSE(platform::is_process_alive(pid));
}

}  // namespace
}  // namespace morvane
