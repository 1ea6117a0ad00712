/*
 * Drives the logger through real files in a temporary folder and compares what it wrote line by
 * line. A typical test configures logging, logs a few messages, reads the file back and strips the
 * timestamp before comparing. The logging configuration is shared by the whole process, so the
 * fixture resets it after each test; otherwise a later test would start with an earlier one's file
 * attached. Escaping for terminals is checked as a plain function, without a file.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "logger/console.h"

namespace morvane::logging {
namespace {

// Matches exactly 24 characters: 10 for the date, a space, 8 for the time, 4 for the comma and
// milliseconds, and a space. without_time cuts at that length, so the two must change together.
const std::regex LINE_START(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )");

std::vector<std::string> read_lines(const std::filesystem::path& file) {
    // Binary mode leaves carriage returns in place, so a stray one shows up in the comparison.
    std::ifstream stream(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Strips the timestamp after checking its layout.
std::string without_time(const std::string& line) {
    EXPECT_TRUE(std::regex_search(line, LINE_START)) << line;
    // The expectation above does not stop the test, so a line shorter than 24 characters makes
    // substr throw std::out_of_range.
    return line.substr(24);
}

class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(_folder.isValid()); }
    // Runs before the folder member is destroyed, so logging is reset before its directory is
    // removed.
    void TearDown() override { reset_logging(); }
    std::filesystem::path folder() const { return _folder.path().toStdString(); }

  private:
    QTemporaryDir _folder;
};

TEST_F(LoggerTest, WritesTheLineLayoutWithDashesForAbsentContextAndDropsDebug) {
    const auto file = configure_logging(folder() / "logs");
    EXPECT_EQ(file, folder() / "logs" / log_file_name(std::chrono::system_clock::now()));

    info("plain");
    // Context fields left out of the braces keep their defaults and come out as dashes.
    warning("with context", {.job_id = 42, .file_name = "사진 1.jpg", .stage = "SOURCE_MOVE"});
    error("only stage", {.stage = "BROWSER_START"});
    debug("dropped below the threshold");

    const auto lines = read_lines(file);
    // Four messages give three lines because the debug one is dropped. The assertion also guards
    // the indexing below.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(without_time(lines[0]), "INFO job=- file=- stage=- plain");
    EXPECT_EQ(without_time(lines[1]), "WARNING job=42 file=사진 1.jpg stage=SOURCE_MOVE with context");
    EXPECT_EQ(without_time(lines[2]), "ERROR job=- file=- stage=BROWSER_START only stage");
}

TEST_F(LoggerTest, SecondConfigurationOfTheSameFileDoesNotDoubleLines) {
    const auto first = configure_logging(folder());
    // The same folder spelled differently resolves to the same file.
    const auto second = configure_logging(folder() / "sub" / "..");
    EXPECT_EQ(std::filesystem::weakly_canonical(first), std::filesystem::weakly_canonical(second));

    info("once");
    // Had the second call attached another output for the same file, the message would appear
    // twice.
    EXPECT_EQ(read_lines(first).size(), 1u);
}

TEST_F(LoggerTest, DailyFileNameFollowsTheLocalDateOfTheMoment) {
    std::tm day{};
    // std::tm counts years from 1900 and months from zero.
    day.tm_year = 2026 - 1900;
    day.tm_mon = 1;  // February
    day.tm_mday = 28;
    day.tm_hour = 23;
    day.tm_min = 59;
    // A negative value lets mktime work out whether daylight saving applies, so the local hour
    // stays 23.
    day.tm_isdst = -1;
    const auto before_midnight = std::chrono::system_clock::from_time_t(std::mktime(&day));
    EXPECT_EQ(log_file_name(before_midnight), "app_20260228.log");
    // 2026 is not a leap year, so two minutes after 23:59 on 28 February is 00:01 on 1 March.
    EXPECT_EQ(log_file_name(before_midnight + std::chrono::minutes(2)), "app_20260301.log");
}

TEST_F(LoggerTest, LinesFromTwoThreadsStayWhole) {
    const auto file = configure_logging(folder());
    constexpr int LINES_PER_THREAD = 400;
    auto writer = [](const std::string& name) {
        for (int i = 0; i < LINES_PER_THREAD; ++i) {
            // The long run of x makes each line big enough for interleaved writes to show.
            info(name + " line " + std::to_string(i) + std::string(200, 'x'), {.stage = name});
        }
    };
    std::thread first(writer, "FIRST");
    std::thread second(writer, "SECOND");
    first.join();
    second.join();

    const auto lines = read_lines(file);
    ASSERT_EQ(lines.size(), 2u * LINES_PER_THREAD);
    // The back-reference demands that the name in the message equal the stage, so a line mixing
    // both threads fails even when its layout looks right.
    const std::regex whole(R"(^\S+ \S+ INFO job=- file=- stage=(FIRST|SECOND) \1 line \d+x{200}$)");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
}

TEST_F(LoggerTest, CaughtFailureIsFollowedByItsChainOfCauses) {
    const auto file = configure_logging(folder());
    try {
        try {
            throw std::invalid_argument("inner cause");
        } catch (const std::exception&) {
            // Must run inside the handler, since it stores the exception being handled as the
            // cause of the new one.
            std::throw_with_nested(std::runtime_error("outer failure"));
        }
    } catch (const std::exception& failure) {
        exception("Download failed", failure, {.job_id = 3, .stage = "DOWNLOAD"});
    }
    const auto lines = read_lines(file);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(without_time(lines[0]), "ERROR job=3 file=- stage=DOWNLOAD Download failed");
    // Only the first line carries a timestamp; the failure and its causes follow as bare lines,
    // outermost first, so without_time must not be applied to them.
    EXPECT_EQ(lines[1], "std::runtime_error: outer failure");
    EXPECT_EQ(lines[2], "Caused by: std::invalid_argument: inner cause");
}

TEST_F(LoggerTest, ControlCharactersInAnyFieldCannotForgeALine) {
    const auto file = configure_logging(folder());
    // After the newline comes a complete line layout, which would read as a separate entry if the
    // newline were written raw.
    const std::string forged = "a.jpg\n2026-01-01 00:00:00,000 CRITICAL job=7 file=- stage=- forged";
    warning("message\r\nwith\tbreaks\x1b[2J\x7f", {.job_id = 1, .file_name = forged, .stage = "S\nT"});
    try {
        throw std::runtime_error("what\nCRITICAL forged");
    } catch (const std::exception& failure) {
        exception("caught\n", failure);
    }
    const auto lines = read_lines(file);
    // One line for the warning and two for the caught failure; an unescaped newline in any field
    // would raise this count.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(without_time(lines[0]),
              "WARNING job=1 file=a.jpg\\n2026-01-01 00:00:00,000 CRITICAL job=7 file=- stage=- forged "
              "stage=S\\nT message\\r\\nwith\\tbreaks\\x1b[2J\\x7f");
    EXPECT_EQ(without_time(lines[1]), "ERROR job=- file=- stage=- caught\\n");
    EXPECT_EQ(lines[2], "std::runtime_error: what\\nCRITICAL forged");
    // Backslashes of Windows paths stay as they are.
    EXPECT_EQ(escape_control_characters(R"(C:\in\x.jpg)"), R"(C:\in\x.jpg)");
}

TEST(TerminalSafeTest, NoControlOfAnyKindReachesATerminalRaw) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"a\nbatch: total=9", "a\\nbatch: total=9"},
        {"red\x1b[31m\x07", "red\\x1b[31m\\x07"},
        {"csi\xc2\x9b"
         "2J del\x7f",
         "csi\\u009b2J del\\x7f"},
        // Letters around the C1 range stay as they are: U+00A0, U+00E9, U+0100, Hangul.
        {"\xc2\xa0"
         "caf\xc3\xa9 \xc4\x80 \xea\xb0\x80",
         "\xc2\xa0"
         "caf\xc3\xa9 \xc4\x80 \xea\xb0\x80"},
        {R"(C:\in\x.jpg)", R"(C:\in\x.jpg)"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.text), c.shown) << c.text;
}

// Relies on the reset in TearDown, since logging must still be unconfigured here. An info message
// is dropped in this state although a configured file would take it.
TEST_F(LoggerTest, BeforeConfigurationWarningsGoToStandardErrorOnly) {
    ::testing::internal::CaptureStderr();
    info("not shown before configuration");
    warning("shown", {.stage = "EARLY"});
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.find("not shown"), std::string::npos);
    EXPECT_NE(text.find("WARNING job=- file=- stage=EARLY shown\n"), std::string::npos) << text;
}

TEST_F(LoggerTest, FolderThatCannotBeCreatedFailsAndAttachesNothing) {
    const auto blocker = folder() / "a-file";
    // The unnamed stream closes at the end of this statement, so the file exists before a folder
    // is requested beneath it.
    std::ofstream(blocker) << "x";
    EXPECT_THROW(configure_logging(blocker / "logs"), std::runtime_error);
    // A later working configuration still gets exactly its own lines.
    const auto file = configure_logging(folder() / "logs");
    info("after the failure");
    // A single line shows that the failed attempt left no output behind to double it.
    EXPECT_EQ(read_lines(file).size(), 1u);
}

}  // namespace
}  // namespace morvane::logging
