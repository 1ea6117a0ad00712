/*
 * Checks how the configuration is loaded, validated, resolved and saved, using real files in a
 * temporary folder that is fresh for each test. Most tests write a config.json, load it, and look
 * either at the resulting fields or at the ConfigError with its message and path. Others build the
 * configuration straight from JSON values and a base folder, which skips the file but applies the
 * same path and value rules. Saving is checked on the written text as well as on the parsed
 * values, because key order, number form and escaping matter. The last test covers the separate
 * check that keeps result folders apart from the input.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "config/app_config.h"
#include "config/folder_overlap.h"
#include "path_text/path_text.h"
#include "platform/platform.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Binary mode keeps line endings as they are on disk, so comparisons of the whole text hold on
// Windows too. A file that cannot be opened reads as empty.
std::string read_text(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Replaces any earlier content, which lets a loop reuse one file for many cases. The stream closes
// at the end of the statement, before the file is loaded.
void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// JSON text with every escaped backslash taken out, so that "\\u" in what is left is an
// escape and not a Windows path's backslash before a "u" (C:\\users).
std::string without_escaped_backslashes(const std::string& text) {
    std::string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            ++i;
            continue;
        }
        kept += text[i];
    }
    return kept;
}

class AppConfigTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(_folder.isValid()); }
    // Resolves links in the temporary folder's own path, which on macOS sits behind one. Paths are
    // compared by their text, so both sides need the same spelling.
    fs::path root() const { return fs::weakly_canonical(_folder.path().toStdString()); }

  private:
    QTemporaryDir _folder;
};

TEST_F(AppConfigTest, MissingConfigReadsTheExampleWithPathsUnderTheConfigFolderAndWritesNothing) {
    // The file does not exist, and this path still matters: its folder is the base for the
    // relative paths of the example.
    const AppConfig config = AppConfig::load(root() / "config.json");

    EXPECT_EQ(config.input_dir, root() / "input");
    EXPECT_EQ(config.runtime_download_directory, root() / "runtime" / "downloads");
    EXPECT_EQ(config.browser_profile_root(), root() / "browser_profile");
    EXPECT_EQ(
        config.managed_directories(),
        (std::vector<fs::path>{root() / "input", root() / "output", root() / "completed", root() / "failed",
                               root() / "browser_profile", root() / "runtime" / "downloads"}));
    // An empty object leaves every key at its default, so equality here means that the example and
    // the built-in defaults agree. Changing one of them without the other fails this line.
    EXPECT_EQ(config.to_dict(), AppConfig::from_dict(Json::object(), root()).to_dict())
        << "the shipped example holds the defaults";
    EXPECT_FALSE(fs::exists(root() / "config.json"));

    // The first save turns the example into a config.json of absolute paths.
    config.save(root() / "config.json");
    const Json saved = Json::parse(read_text(root() / "config.json"));
    // Every key is written, not only those that differ from the defaults. The count has to be
    // raised here and in the next test when a key is added.
    EXPECT_EQ(saved.size(), 48u);
    EXPECT_EQ(saved["output_dir"], (root() / "output").string());
}

TEST_F(AppConfigTest, SaveWritesAllKeysInOrderWithAbsolutePathsAndUnescapedText) {
    const fs::path file = root() / "config.json";
    // Sets only two keys, one of them a relative path with Korean letters, so the save has to fill
    // in the others and make the path absolute.
    write_text(file, R"({"input_dir": "./사진", "retry_count": 4})");
    const AppConfig config = AppConfig::load(file);
    config.save(file);

    const std::string text = read_text(file);
    const Json saved = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : saved.items()) {
        keys.push_back(item.key());
    }
    // The parsed object keeps the order of the file, so this compares the written order and not
    // just the set of names.
    EXPECT_EQ(keys, AppConfig::keys());
    EXPECT_EQ(keys.size(), 48u);
    EXPECT_EQ(saved["input_dir"], path_text::to_utf8(root() / u8"사진"));
    EXPECT_EQ(saved["retry_count"], 4);

    EXPECT_TRUE(text.starts_with("{\n  \"chatgpt_url\": ")) << text;
    // The last key holds a boolean, and the file ends with a line break after the closing brace.
    EXPECT_TRUE(text.ends_with("true\n}\n")) << text;
    EXPECT_NE(text.find("사진"), std::string::npos);
    EXPECT_EQ(without_escaped_backslashes(text).find("\\u"), std::string::npos) << "no \\u escape";
    // Whole-number defaults of real settings keep their written form.
    EXPECT_NE(text.find("\"image_stable_check_interval_seconds\": 1,\n"), std::string::npos);
    EXPECT_NE(text.find("\"generation_image_poll_interval_seconds\": 20.0,\n"), std::string::npos);
    // No temporary file is left beside the configuration.
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);

    // The saved paths are absolute now; loading them again must not change them or any other
    // value.
    EXPECT_EQ(AppConfig::load(file).to_dict(), config.to_dict());
}

TEST_F(AppConfigTest, UnknownKeysAreNamedSortedAndNothingIsWritten) {
    const fs::path file = root() / "config.json";
    // Holds one valid key and three unknown ones out of alphabetical order, so the message proves
    // both the sorting and that known keys are left out of it.
    const std::string original = R"({"retry_count": 1, "zeta": 1, "input_dri": "x", "alpha": true})";
    write_text(file, original);
    try {
        AppConfig::load(file);
        FAIL() << "unknown keys were accepted";
    } catch (const ConfigError& failure) {
        EXPECT_STREQ(failure.what(), "Unknown configuration keys: alpha, input_dri, zeta");
        EXPECT_EQ(failure.path(), file);
    }
    // The bytes are compared, so even rewriting the same settings in another layout would fail.
    EXPECT_EQ(read_text(file), original);
}

TEST_F(AppConfigTest, UnusableFilesFailNamingTheFile) {
    const fs::path file = root() / "config.json";
    // In order: JSON cut off, an array, a plain string, an empty file, and a path key with a
    // number. The last shows that a wrong type is an error for a path, whereas the wrongly typed
    // values of the other kinds tested further down are tolerated.
    for (const std::string text : {"{\"retry_count\": ", "[1, 2]", "\"text\"", "", "{\"input_dir\": 5}"}) {
        write_text(file, text);
        try {
            AppConfig::load(file);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ConfigError& failure) {
            EXPECT_EQ(failure.path(), file) << text;
        }
        EXPECT_EQ(read_text(file), text);
    }
}

TEST_F(AppConfigTest, JsonErrorsNameLineAndColumnAndTellASingleBackslashApart) {
    const fs::path file = root() / "config.json";
    using Place = ConfigError::TextPlace;
    // Lines and columns start at 1. In the third case the three Korean letters take columns 16 to
    // 18, so the backslash is at 19; counted in UTF-8 bytes it would be at 25. In the last case
    // the place is the end of the unexpected string: "x" begins at column 21 and its closing quote
    // is at 23.
    const struct {
        std::string text;
        Place place;  // of the offending character; for a single backslash, of the backslash
        bool single_backslash;
    } cases[] = {
        // A Windows path as people write it: "\P" is no escape.
        {"{\n  \"browser_executable_path\": \"C:\\Program Files\\Google\\chrome.exe\"\n}", {2, 33}, true},
        // "\u" must be followed by four hexadecimal digits, as in C:\users.
        {"{\"input_dir\": \"C:\\users\\사용자\"}", {1, 18}, true},
        // Korean letters before the place count one column each.
        {"{\"input_dir\": \"사용자\\바탕 화면\"}", {1, 19}, true},
        {"{\n  \"retry_count\": 1,\n}", {3, 1}, false},
        {"{\n  \"input_dir\": \"가나\" \"x\"\n}", {2, 23}, false},
    };
    for (const auto& c : cases) {
        write_text(file, c.text);
        try {
            AppConfig::load(file);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ConfigError& failure) {
            const std::string message = failure.what();
            // Stops the test here when there is no place, because the lines below read through the
            // optional.
            ASSERT_TRUE(failure.place().has_value()) << message;
            EXPECT_EQ(failure.place()->line, c.place.line) << message;
            EXPECT_EQ(failure.place()->column, c.place.column) << message;
            EXPECT_EQ(failure.single_backslash(), c.single_backslash) << message;
            EXPECT_TRUE(message.starts_with("The configuration file is not valid JSON: line " +
                                            std::to_string(c.place.line) + ", column " +
                                            std::to_string(c.place.column) + ": "))
                << message;
            // The advice to write the backslash twice belongs only to the single-backslash cases;
            // after a trailing comma it would mislead.
            EXPECT_EQ(message.find("twice") != std::string::npos, c.single_backslash) << message;
            EXPECT_EQ(failure.path(), file);
        }
    }
    // Doubled backslashes and forward slashes are what a path is written with.
    write_text(file, R"({"browser_executable_path": "C:\\Program Files\\x.exe", "input_dir": "C:/in"})");
    // The file holds doubled backslashes, and the loaded value has one for each pair.
    EXPECT_EQ(AppConfig::load(file).browser_executable_path, "C:\\Program Files\\x.exe");
}

TEST_F(AppConfigTest, HostileFilesFailWithOneShortLine) {
    const fs::path file = root() / "config.json";
    std::string many_unknown_keys = "{";
    // About 870,000 bytes in total, which stays under the limit of 1048576. The file is therefore
    // refused for its keys and not for its size, and the message must shorten the list to stay
    // below 1000 characters.
    for (int i = 0; i < 80000; ++i) {
        many_unknown_keys += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    }
    many_unknown_keys += "}";
    // Grows just past the limit. Each key is named after the current length, so no name repeats
    // and the text stays valid JSON. Its unknown keys would be an error as well, so the expected
    // message shows that the size is judged first.
    std::string too_large = "{\"retry_count\": 1";
    while (too_large.size() <= 1024 * 1024) too_large += ",\"k" + std::to_string(too_large.size()) + "\":0";
    too_large += "}";
    // The rows cover a number beyond the range of a double, nesting at two depths, and a repeated
    // key at the top and inside a value. Unknown keys are sorted as text, so k10 comes before k2,
    // and a line break inside a key is shown escaped to keep the message on one line.
    const struct {
        std::string text;
        std::string expected_start;
    } cases[] = {
        {R"({"retry_count": 1e400})", "The configuration file is not valid JSON: "},
        {std::string(60000, '[') + std::string(60000, ']'), "The configuration file is not valid JSON: "},
        {R"({"retry_count": )" + std::string(100, '[') + std::string(100, ']') + "}",
         "The configuration file is not valid JSON: "},
        {R"({"retry_count": 1, "retry_count": 2})", "The configuration file is not valid JSON: "},
        {R"({"retry_count": {"a": 1, "a": 2}})", "The configuration file is not valid JSON: "},
        {many_unknown_keys, "Unknown configuration keys: k0, k1, k10, k100, k1000, k10000, k10001, "},
        {R"({"bad\nkey": 1})", "Unknown configuration keys: bad\\nkey"},
        {too_large, "The configuration file is larger than 1048576 bytes"},
    };
    // Failure output is cut to a short prefix, since some of these texts are close to a megabyte.
    for (const auto& c : cases) {
        write_text(file, c.text);
        try {
            AppConfig::load(file);
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 80);
        } catch (const ConfigError& failure) {
            const std::string message = failure.what();
            EXPECT_TRUE(message.starts_with(c.expected_start)) << message.substr(0, 300);
            EXPECT_EQ(message.find('\n'), std::string::npos) << message.substr(0, 300);
            EXPECT_LT(message.size(), 1000u) << message.substr(0, 300);
            EXPECT_EQ(failure.path(), file);
        }
    }
}

TEST_F(AppConfigTest, StartAddressMustBeAnAbsoluteWebAddress) {
    // The scheme is matched without regard to case, and the address is kept as it was written.
    for (const std::string accepted : {"https://chatgpt.com/", "HTTP://127.0.0.1:8080/chat?x=1"}) {
        EXPECT_EQ(AppConfig::from_dict(Json{{"chatgpt_url", accepted}}, root()).chatgpt_url, accepted);
    }
    // Covers a command-line option, addresses without a scheme or host, other schemes, a leading
    // blank, an embedded line break and an empty value.
    for (const std::string refused :
         {"--renderer-cmd-prefix=/path/to/script.sh", "chatgpt.com", "/chat", "file:///etc/passwd",
          "javascript:alert(1)", "https://", " https://x/", "https://x/\n--flag", ""}) {
        try {
            AppConfig::from_dict(Json{{"chatgpt_url", refused}}, root());
            ADD_FAILURE() << "accepted: " << refused;
        } catch (const ConfigError& failure) {
            const std::string message = failure.what();
            EXPECT_TRUE(
                message.starts_with("Configuration key chatgpt_url must be an absolute http or https "
                                    "address"))
                << message;
            // One refused value contains a line break, which must not reach the message as such.
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST_F(AppConfigTest, LinkedConfigurationThatLeadsNowhereIsAnErrorNotTheExample) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
    const fs::path file = root() / "config.json";
    // An existence check follows links and reports a dangling one as missing. Relying on it alone
    // would load the example silently in place of the file the user linked.
    fs::create_symlink(root() / "missing.json", file);
    EXPECT_THROW(AppConfig::load(file), ConfigError) << "dangling link";
    // Removes the link itself, not what it points to, which frees the name for the next case.
    fs::remove(file);
    fs::create_symlink(root() / "loop.json", file);
    // The two links point at each other, so resolving either one never reaches a file.
    fs::create_symlink(file, root() / "loop.json");
    EXPECT_THROW(AppConfig::load(file), ConfigError) << "looping link";
    // A link to a real file is read as that file.
    write_text(root() / "real.json", R"({"retry_count": 4})");
    fs::remove(file);
    fs::create_symlink(root() / "real.json", file);
    EXPECT_EQ(AppConfig::load(file).retry_count, 4);
#endif
}

TEST_F(AppConfigTest, PathValuesResolveTildeAbsoluteAndRelativeForms) {
    const fs::path home = platform::home_directory();
    // The relative rows are resolved against root(), the base folder passed to from_dict, and not
    // against the working directory.
    const struct {
        std::string value;
        fs::path expected;
    } cases[] = {
        {"~/photos", home / "photos"},
        {"~", home},
        {(root() / "elsewhere").string(), root() / "elsewhere"},
        {"sub/../in", root() / "in"},
        {"./a/./b", root() / "a" / "b"},
    };
    for (const auto& c : cases) {
        const AppConfig config = AppConfig::from_dict(Json{{"input_dir", c.value}}, root());
        // Both sides are normalized, so the test fixes which folder is meant and leaves open
        // whether the stored path still contains "." or "..".
        EXPECT_EQ(fs::path(config.input_dir).lexically_normal(), c.expected.lexically_normal()) << c.value;
    }
}

// The typed field gets a value the program can use, while the value as loaded is remembered for
// writing back, so a load followed by a save does not rewrite what the user typed.
TEST_F(AppConfigTest, ValuesOfAnotherJsonTypeAreKeptAsLoadedUntilChanged) {
    AppConfig config = AppConfig::from_dict(
        Json{{"retry_count", 1.5}, {"headless", "yes"}, {"dom_stable_seconds", 3}, {"browser_type", 7}},
        root());
    EXPECT_EQ(config.retry_count, 1);
    EXPECT_EQ(config.browser_type, "chrome");

    Json values = config.to_dict();
    EXPECT_TRUE(values["retry_count"].is_number_float());
    EXPECT_EQ(values["retry_count"], 1.5);
    EXPECT_EQ(values["headless"], "yes");
    // Kept as the integer 3 and not turned into 3.0, although the number itself would be equal.
    EXPECT_TRUE(values["dom_stable_seconds"].is_number_integer());
    EXPECT_EQ(values["browser_type"], 7);

    // Assigning a field makes its new value win over the remembered one. This works key by key:
    // headless was not assigned and still gives back "yes".
    config.retry_count = 3;
    config.browser_type = "msedge";
    values = config.to_dict();
    EXPECT_EQ(values["retry_count"], 3);
    EXPECT_EQ(values["browser_type"], "msedge");
    EXPECT_EQ(values["headless"], "yes");
}

TEST_F(AppConfigTest, EnsureDirectoriesCreatesManagedAndProfileFolders) {
    const AppConfig config = AppConfig::from_dict(Json{{"browser_profile_dir", "profiles"}}, root());
    config.ensure_directories();
    config.ensure_directories();  // existing folders are no error
    for (const fs::path& folder : config.managed_directories()) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
    // The profile root gets a folder for each of the three browsers, whichever one is configured.
    for (const char* browser : {"chrome", "msedge", "chromium"}) {
        EXPECT_TRUE(fs::is_directory(root() / "profiles" / browser)) << browser;
    }
}

TEST_F(AppConfigTest, FolderThatCannotBeCreatedIsNamed) {
    // A regular file where a parent folder would have to be makes the creation fail for root as
    // well, without any change of permissions.
    write_text(root() / "plain-file", "x");
    const AppConfig config = AppConfig::from_dict(Json{{"output_dir", "plain-file/output"}}, root());
    try {
        config.ensure_directories();
        FAIL() << "a folder under a regular file was created";
    } catch (const ConfigError& failure) {
        // The error names the folder that was wanted, not the file that stands in its way.
        EXPECT_EQ(failure.path(), root() / "plain-file" / "output");
    }
}

TEST_F(AppConfigTest, FailedSaveKeepsThePreviousFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "uses POSIX permissions";
#else
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root ignores folder permissions";
    }
    const fs::path folder = root() / "locked";
    fs::create_directory(folder);
    const fs::path file = folder / "config.json";
    write_text(file, "{}\n");
    // Without write permission no entry can be added to or renamed in the folder, yet the file in
    // it stays writable. A save that overwrote it directly would succeed and fail this test.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    AppConfig config;
    EXPECT_THROW(config.save(file), ConfigError);
    // Write permission has to come back, or the temporary folder could not be emptied at the end.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(read_text(file), "{}\n");
    // The failed save left nothing else beside the configuration.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
#endif
}

TEST_F(AppConfigTest, SaveUnderARegularFileFails) {
    write_text(root() / "plain-file", "x");
    EXPECT_THROW(AppConfig().save(root() / "plain-file" / "config.json"), ConfigError);
}

TEST_F(AppConfigTest, FoldersThatWouldFeedResultsBackIntoTheInputAreRefusedNamingBothKeys) {
    fs::create_directories(root() / "real");
    // Containment goes by whole path components: "in_out" begins with the letters of "in" but is a
    // sibling. It holds in both directions, and ".." is resolved first, so "other/../in/dl" counts
    // as "in/dl". The folder "in" does not exist yet during these cases, so the check must also
    // work on paths that are still to be created.
    const struct {
        const char* name;
        Json values;
        const char* refusal;  ///< what the one line says, or nullptr when the folders are apart
    } cases[] = {
        {"defaults", Json::object(), nullptr},
        {"a sibling whose name starts alike", {{"input_dir", "in"}, {"output_dir", "in_out"}}, nullptr},
        {"output is the input",
         {{"input_dir", "in"}, {"output_dir", "./in/"}},
         "Configuration keys output_dir and input_dir name the same folder"},
        {"completed inside the input",
         {{"input_dir", "in"}, {"completed_dir", "in/done"}},
         "Configuration key completed_dir names a folder inside input_dir"},
        {"downloads inside the input through ..",
         {{"input_dir", "in"}, {"runtime_download_directory", "other/../in/dl"}},
         "Configuration key runtime_download_directory names a folder inside input_dir"},
        {"input inside the failed folder",
         {{"input_dir", "failed/in"}, {"failed_dir", "failed"}},
         "Configuration key input_dir names a folder inside failed_dir"},
        {"the profile may hold the input",
         {{"input_dir", "profile/in"}, {"browser_profile_dir", "profile"}},
         nullptr},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure reported below, including those from inside the catch
        // block.
        SCOPED_TRACE(c.name);
        const AppConfig config = AppConfig::from_dict(c.values, root());
        if (!c.refusal) {
            EXPECT_NO_THROW(check_folders_apart_from_input(config));
            continue;
        }
        try {
            check_folders_apart_from_input(config);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& refused) {
            const std::string line = refused.what();
            EXPECT_TRUE(line.starts_with(c.refusal)) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }
    }
#if !defined(_WIN32)
    // A link is followed: an output folder that leads into the input is the input's inside.
    fs::create_directories(root() / "in");
    fs::create_symlink(root() / "in", root() / "link_to_in");
    // The last component does not exist; the link before it is still resolved, which turns the
    // path into in/out.
    EXPECT_TRUE(is_same_or_inside(root() / "link_to_in" / "out", root() / "in"));
    EXPECT_FALSE(is_same_or_inside(root() / "In", root() / "in")) << "POSIX names keep their case";
#else
    EXPECT_TRUE(is_same_or_inside(root() / "In" / "OUT", root() / "in")) << "Windows names ignore case";
#endif
}

}  // namespace
}  // namespace morvane
