/*
 * Covers the steps that lead up to a browser launch: vetting the arguments, building the command
 * line, picking a debugging port and locating an installed browser. The Windows search takes its
 * environment lookup and home folder as parameters, so its paths can be checked on other
 * platforms. General discovery looks at the real machine, so its checks hold whether or not a
 * browser is installed.
 */
#include "browser_manager/launch.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <map>

#include "browser_manager/browser_manager_error.h"

namespace morvane {
namespace {

// Returns the refusal text, or an empty string when the arguments pass, and checks the error code
// on the way.
std::string launch_failure_message(const std::vector<std::string>& args) {
    try {
        validate_launch_args(args);
    } catch (const BrowserManagerError& failure) {
        EXPECT_EQ(failure.code(), "BROWSER_LAUNCH_FAILED");
        return failure.what();
    }
    return {};
}

TEST(ValidateLaunchArgs, RefusesListedSwitchesAndAnyWebdriverMention) {
    for (const auto forbidden : FORBIDDEN_LAUNCH_ARGS) {
        EXPECT_EQ(launch_failure_message({"--mute-audio", std::string(forbidden)}),
                  "Forbidden browser launch argument: " + std::string(forbidden));
    }
    // The webdriver match ignores case and works anywhere inside an argument. The first offender
    // in list order is reported: "--enable-automation" passes, and the webdriver switch is named
    // before the sandbox one is reached.
    EXPECT_EQ(launch_failure_message({"--enable-automation", "--Enable-WebDriver-Mode", "--no-sandbox"}),
              "Forbidden browser launch argument: --Enable-WebDriver-Mode");
}

// Listed switches are matched as whole strings: an added value, a leading blank or a longer name
// makes a different argument. Accepted arguments come back unchanged and in order.
TEST(ValidateLaunchArgs, PassesArgumentsThatOnlyResembleListedOnes) {
    const std::vector<std::string> args = {"--no-sandbox=0", " --no-sandbox", "--disable-web-security-x", "--mute-audio"};
    EXPECT_EQ(validate_launch_args(args), args);
    EXPECT_TRUE(validate_launch_args({}).empty());
}

TEST(BuildExternalBrowserArgs, IsTheSwitchesThenTheEndOfSwitchesThenTheAddress) {
    const auto args = build_external_browser_args("/opt/browser dir/chrome", "/tmp/profile root", 9555,
                                                  "https://chat.example/?q=1");
    // Paths with spaces stay unquoted because each entry is handed over as one argument, not
    // parsed by a shell.
    const std::vector<std::string> expected = {
        "/opt/browser dir/chrome",
        "--remote-debugging-port=9555",
        "--remote-debugging-address=127.0.0.1",
        "--user-data-dir=/tmp/profile root",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-session-crashed-bubble",
        "--",
        "https://chat.example/?q=1",
    };
    EXPECT_EQ(args, expected);
    // Whatever address reaches it, nothing after the separator can be read as a switch.
    const auto hostile = build_external_browser_args("/opt/chrome", "/tmp/p", 1, "--renderer-cmd-prefix=/x.sh");
    EXPECT_EQ(hostile.end()[-2], "--");
    EXPECT_EQ(hostile.back(), "--renderer-cmd-prefix=/x.sh");
}

TEST(BuildExternalBrowserArgs, ChecksEverythingButTheExecutable) {
    // The word is allowed in the executable's own path but not in the profile path, which becomes
    // part of the "--user-data-dir" argument and is vetted with it.
    EXPECT_NO_THROW(build_external_browser_args("/opt/webdriver/chrome", "/tmp/p", 1, "https://chat.example/"));
    EXPECT_THROW(build_external_browser_args("/opt/chrome", "/tmp/WebDriver-profile", 1, "https://chat.example/"),
                 BrowserManagerError);
}

TEST(AllocateLocalCdpPort, ReturnsAPortThatCanBeBoundOnLoopback) {
    const int port = allocate_local_cdp_port();
    ASSERT_GT(port, 0);
    QTcpServer server;
    // Binding succeeds only if the allocation has let go of the port before returning it; the
    // number is not a reservation.
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) << port;
}

TEST(WindowsCandidates, FollowTheSearchOrderAndFallBackWhenUnsetOrEmpty) {
    // One variable is set but empty and must be treated like an unset one, giving the default
    // "C:\Program Files (x86)" as the second candidate.
    const std::map<std::string, std::string> values = {
        {"ProgramFiles", "D:\\PF"}, {"ProgramFiles(x86)", ""}, {"LOCALAPPDATA", "E:\\Local"}};
    const EnvironmentLookup environment = [&values](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
    const auto chrome = windows_browser_executable_candidates("chrome", environment, "/home/u");
    ASSERT_EQ(chrome.size(), 3U);
    EXPECT_EQ(chrome[0], std::filesystem::path("D:\\PF") / "Google/Chrome/Application/chrome.exe");
    EXPECT_EQ(chrome[1], std::filesystem::path("C:\\Program Files (x86)") / "Google/Chrome/Application/chrome.exe");
    EXPECT_EQ(chrome[2], std::filesystem::path("E:\\Local") / "Google/Chrome/Application/chrome.exe");

    // With nothing set, every base falls back to its default, and the local one is built from the
    // home folder. Edge tries the x86 folder first, whereas Chrome tries it second.
    const auto edge = windows_browser_executable_candidates(
        "msedge", [](const std::string&) { return std::optional<std::string>{}; }, "/home/u");
    ASSERT_EQ(edge.size(), 3U);
    EXPECT_EQ(edge[0], std::filesystem::path("C:\\Program Files (x86)") / "Microsoft/Edge/Application/msedge.exe");
    EXPECT_EQ(edge[1], std::filesystem::path("C:\\Program Files") / "Microsoft/Edge/Application/msedge.exe");
    EXPECT_EQ(edge[2], std::filesystem::path("/home/u/AppData/Local") / "Microsoft/Edge/Application/msedge.exe");

    EXPECT_TRUE(windows_browser_executable_candidates("chromium", environment, "/home/u").empty());
}

TEST(DiscoverBrowserExecutable, ChromiumIsNeverLookedUpAndUnknownTypesAreRefused) {
    EXPECT_TRUE(browser_executable_candidates("chromium").empty());
    EXPECT_EQ(discover_browser_executable("chromium"), std::nullopt);
    // Candidates are places to look, so the list is filled even where Chrome is absent.
    EXPECT_FALSE(browser_executable_candidates("chrome").empty());
    try {
        discover_browser_executable("firefox");
        FAIL() << "no failure";
    } catch (const std::invalid_argument& failure) {
        EXPECT_STREQ(failure.what(), "Unsupported browser_type: firefox");
    }
}

}  // namespace
}  // namespace morvane
