// The manager's decisions that need no browser: settings checks, profile folders,
// legacy-profile detection and the attempt list.

#include "browser_manager/browser_manager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

#include "browser_manager/browser_manager_error.h"
#include "browser_manager/launch.h"
#include "path_text/path_text.h"
#include "platform/platform.h"

namespace morvane {
namespace {

std::filesystem::path temp_path(const QTemporaryDir& folder) { return folder.path().toStdString(); }

// Builds a manager in a temporary folder of its own and joins the error's code and text as "code:
// message", so one string comparison checks both. An empty result means the constructor did not
// refuse the settings. Only BrowserManagerError is caught; another exception type goes on to the
// calling test and fails it.
std::string construction_failure(BrowserManagerSettings settings) {
    QTemporaryDir folder;
    try {
        BrowserManager manager(temp_path(folder) / "profiles", temp_path(folder) / "downloads", std::move(settings));
    } catch (const BrowserManagerError& failure) {
        return failure.code() + ": " + failure.what();
    }
    return {};
}

BrowserManagerSettings settings_for(std::string type, bool fallback = true, std::string executable = {},
                                    std::vector<std::string> extra_args = {}) {
    BrowserManagerSettings settings;
    settings.browser_type = std::move(type);
    settings.allow_fallback = fallback;
    settings.executable_path = std::move(executable);
    settings.explicit_launch_args = std::move(extra_args);
    return settings;
}

/// An environment variable set for one scope; what was there before comes back after.
class ScopedVariable {
public:
    // Both old values are read in the initialiser list, before the body overwrites the variable.
    // _was_set keeps a variable that was set but empty apart from one that was absent, because
    // qgetenv gives an empty array for both.
    ScopedVariable(const char* name, const std::filesystem::path& value)
        : _name(name), _was_set(qEnvironmentVariableIsSet(name)), _before(qgetenv(name)) {
        qputenv(name, path_text::to_qstring(value).toLocal8Bit());
    }
    // Unsets a variable that was absent before instead of leaving it empty, since code that asks
    // whether a variable is set would see a difference.
    ~ScopedVariable() {
        if (_was_set) {
            qputenv(_name, _before);
        } else {
            qunsetenv(_name);
        }
    }
    // A copy would restore the variable a second time, possibly while the first object's value
    // should still hold.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    const char* _name;
    bool _was_set;
    QByteArray _before;
};

// Keeps the order of the attempts, so comparing the result checks which browser is tried first as
// well as which ones are tried.
std::vector<std::string> attempt_types(const std::vector<BrowserAttempt>& attempts) {
    std::vector<std::string> types;
    for (const auto& attempt : attempts) types.push_back(attempt.type);
    return types;
}

TEST(BrowserManagerFailure, APageAddressInItsMessageKeepsNoQuery) {
    // A driver's failure text quotes the address it was sent to, credentials and all.
    const BrowserManagerError failure(
        "BROWSER_LAUNCH_FAILED",
        "page.goto: net::ERR_CONNECTION_REFUSED at http://127.0.0.1:1/chat?access_token=x#frag");
    // The cut falls at the question mark, which drops the fragment along with the query; host,
    // port and path stay readable.
    EXPECT_STREQ(failure.what(), "page.goto: net::ERR_CONNECTION_REFUSED at http://127.0.0.1:1/chat");
    EXPECT_EQ(failure.code(), "BROWSER_LAUNCH_FAILED");
}

TEST(BrowserManagerSettingsCheck, RefusesUnknownTypesAndForbiddenExtraArguments) {
    EXPECT_EQ(construction_failure(settings_for("firefox")), "BROWSER_NOT_FOUND: Unsupported browser type: firefox");
    // The harmless first argument passes and the message names the second, so each refusal points
    // at the argument that caused it.
    EXPECT_EQ(construction_failure(settings_for("chrome", true, {}, {"--mute-audio", "--disable-web-security"})),
              "BROWSER_LAUNCH_FAILED: Forbidden browser launch argument: --disable-web-security");
    // An executable setting of blanks alone does not make construction fail.
    EXPECT_EQ(construction_failure(settings_for("msedge", false, "  ")), "");
}

TEST(BrowserManagerProfiles, SharedRootGetsOneFolderPerTypeAnyOtherRootIsUsedDirectly) {
    QTemporaryDir folder;
    const auto base = temp_path(folder);
    struct Case {
        std::filesystem::path root;
        std::string type;
        std::filesystem::path expected;
    };
    // The shared name matches in any letter case but only as a whole, so "browser_profile_old" is
    // used directly. A trailing slash leaves std::filesystem::path with an empty last component,
    // yet the folder must still be recognised. In the last case "x" is never created, so the ".."
    // has to be resolved from the text of the path: x/../profiles becomes profiles.
    const std::vector<Case> cases = {
        {base / "Browser_Profile", "chrome", base / "Browser_Profile" / "chrome"},
        {base / "browser_profile/", "msedge", base / "browser_profile" / "msedge"},
        {base / "BROWSER_PROFILE", "chromium", base / "BROWSER_PROFILE" / "chromium"},
        {base / "my_profiles", "chrome", base / "my_profiles"},
        {base / "browser_profile_old", "chromium", base / "browser_profile_old"},
        {base / "x" / ".." / "profiles", "msedge", base / "profiles"},
    };
    for (const auto& c : cases) {
        BrowserManager manager(c.root, base / "downloads", settings_for(c.type));
        // Path equality compares components without looking at the disk, so the manager has to
        // return the normalised form.
        EXPECT_EQ(manager.profile_dir(), c.expected) << c.root;
        EXPECT_TRUE(manager.profile_root().is_absolute());
    }
}

TEST(BrowserManagerProfiles, DetectsProfileDataDirectlyInASharedRootWithoutTouchingIt) {
    QTemporaryDir folder;
    const auto base = temp_path(folder);
    for (const char* root_name : {"Browser_Profile", "profiles"}) {
        const auto root = base / root_name;
        std::filesystem::create_directories(root / "chrome");
        std::ofstream(root / "Local State") << "{}";
        BrowserManager manager(root, base / "downloads");
        // Both roots hold the same files, but only the shared one reports a legacy profile: in a
        // root that is used directly, "Local State" is where it belongs.
        EXPECT_EQ(manager.legacy_profile_detected(), std::string(root_name) == "Browser_Profile") << root_name;
        EXPECT_TRUE(std::filesystem::exists(root / "Local State"));
    }
    // Here the profile data already sits inside the folder of its type, so nothing counts as
    // legacy. A root that does not exist gives false too, without an exception.
    const auto clean = base / "clean" / "browser_profile";
    std::filesystem::create_directories(clean / "chrome" / "Default");
    EXPECT_FALSE(BrowserManager(clean, base / "downloads").legacy_profile_detected());
    EXPECT_FALSE(BrowserManager(base / "missing" / "browser_profile", base / "downloads").legacy_profile_detected());
}

TEST(BrowserManagerAttempts, FallbackOrderFollowsTheRequestedType) {
    QTemporaryDir folder;
    const auto base = temp_path(folder);
    // The manager is a temporary that ends with the statement; attempt_types copies the strings,
    // so the returned list does not depend on it.
    const auto types = [&base](const std::string& type, bool fallback) {
        return attempt_types(
            BrowserManager(base / "p", base / "d", settings_for(type, fallback)).browser_attempts());
    };
    using Types = std::vector<std::string>;
    EXPECT_EQ(types("chrome", true), (Types{"chrome", "msedge", "chromium"}));
    EXPECT_EQ(types("msedge", true), (Types{"msedge", "chrome", "chromium"}));
    EXPECT_EQ(types("chromium", true), (Types{"chromium", "chrome", "msedge"}));
    EXPECT_EQ(types("msedge", false), (Types{"msedge"}));

    const auto attempts = BrowserManager(base / "p", base / "d", settings_for("chromium")).browser_attempts();
    EXPECT_EQ(attempts.front().executable, std::nullopt);
    // Compares with what discovery finds on this machine, so the test holds with or without Chrome
    // installed. The Chromium attempt carries no path at all.
    EXPECT_EQ(attempts[1].executable, discover_browser_executable("chrome"));
}

TEST(BrowserManagerAttempts, AnExplicitExecutableIsTheOnlyAttempt) {
    QTemporaryDir folder;
    const auto base = temp_path(folder);
    std::filesystem::create_directories(base / "x");
    // An empty file is enough, because building the attempt list does not run it.
    std::ofstream(base / "browser") << "";
    // The surrounding blanks and the tab must be trimmed and "x/.." folded away, which leaves
    // base/browser. Fallback is on, yet no other browser joins the list, and the attempt keeps the
    // requested type.
    BrowserManager manager(base / "p", base / "d",
                           settings_for("msedge", true, "  " + (base / "x" / ".." / "browser").string() + "\t"));
    const auto attempts = manager.browser_attempts();
    ASSERT_EQ(attempts.size(), 1U);
    EXPECT_EQ(attempts[0].type, "msedge");
    EXPECT_EQ(attempts[0].executable, base / "browser");
}

TEST(BrowserManagerAttempts, AMissingExplicitExecutableFailsTheStartBeforeAnythingRuns) {
    QTemporaryDir folder;
    const auto base = temp_path(folder);
    std::filesystem::create_directories(base / "a_folder");
    // Three ways to be unusable: a path that does not exist, a folder instead of a file, and a
    // path below the home folder that has to be expanded first.
    for (const auto& missing : {(base / "no_such_browser").string(), (base / "a_folder").string(),
                                std::string("~/no_such_browser_anywhere")}) {
        // Construction accepts the bad path; the error comes only from start().
        BrowserManager manager(base / "Browser_Profile", base / "downloads", settings_for("chrome", true, missing));
        try {
            manager.start();
            FAIL() << "started " << missing;
        } catch (const BrowserManagerError& failure) {
            EXPECT_EQ(failure.code(), "BROWSER_EXECUTABLE_INVALID");
            // The message shows the path after "~" has been replaced by the home folder, not the
            // text of the setting.
            const auto shown = missing[0] == '~' ? (platform::home_directory() / "no_such_browser_anywhere").string() : missing;
            EXPECT_EQ(std::string(failure.what()), "Browser executable does not exist: " + shown);
        }
        EXPECT_FALSE(manager.is_running());
        // The executable is checked before the profile folder is created, so a failed start leaves
        // nothing on disk. The rounds share one base, so a folder left by an earlier round would
        // show up here as well.
        EXPECT_FALSE(std::filesystem::exists(base / "Browser_Profile"));
    }
}

TEST(BrowserManagerAttempts, NoBrowserAnywhereIsSaidInTheUsersWordsWithThePlacesLookedAt) {
    QTemporaryDir folder;
    const auto base = temp_path(folder);
    std::filesystem::create_directories(base / "empty");
    // No Chromium on the search path and, on Windows, empty install folders.
    const ScopedVariable path("PATH", base / "empty");
#ifdef _WIN32
    const ScopedVariable program_files("ProgramFiles", base / "Program Files");
    const ScopedVariable program_files_x86("ProgramFiles(x86)", base / "Program Files (x86)");
    const ScopedVariable local_app_data("LOCALAPPDATA", base / "Local");
#endif
    // Asked after the variables are replaced, so it covers browsers that are still found despite
    // them. The skip returns from the test, and the destructors above still restore the
    // environment.
    if (discover_browser_executable("chrome") || discover_browser_executable("msedge"))
        GTEST_SKIP() << "an installed Chrome or Edge would be started";
    // Asking for Chromium ends in the same message about Chrome and Edge, since fallback is on and
    // tries all three types.
    for (const char* requested : {"chrome", "msedge", "chromium"}) {
        BrowserManager manager(base / "browser_profile", base / "downloads", settings_for(requested));
        try {
            manager.start();
            FAIL() << "started " << requested;
        } catch (const BrowserManagerError& failure) {
            EXPECT_EQ(failure.code(), "BROWSER_NOT_FOUND") << failure.what();
            const std::string message = failure.what();
            EXPECT_TRUE(message.starts_with("Chrome과 Edge를 찾지 못했습니다. 둘 중 하나를 설치하거나 \"브라우저 실행 "
                                            "파일\"에 실행 파일을 지정하세요. 찾아본 곳: "))
                << message;
            for (const char* type : {"chrome", "msedge"}) {
                // Taken by value because make_preferred changes the path in place. On Windows it
                // turns forward slashes into backslashes, the form in which the message has to
                // show the places.
                for (auto candidate : browser_executable_candidates(type)) {
                    EXPECT_NE(message.find(path_text::to_utf8(candidate.make_preferred())), std::string::npos)
                        << message;
                }
            }
            // One line, and none of the driver's own words.
            EXPECT_EQ(message.find('\n'), std::string::npos);
            EXPECT_EQ(message.find("PATH"), std::string::npos) << message;
        }
        EXPECT_FALSE(manager.is_running());
    }
}

}  // namespace
}  // namespace morvane
