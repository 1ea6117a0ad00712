#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>

#include "app-support/startup.h"
#include "config/runtime_paths.h"
#include "database/database.h"
#include "logger/logger.h"
#include "support/native_path.h"
#include "worker/default_prompt.h"

namespace morvane::startup {
namespace {

namespace fs = std::filesystem;

TEST(CommandLineTest, UnderstandsItsOptionsAndLeavesTheRestForTheToolkit) {
    const struct {
        std::vector<std::string> arguments;
        bool help;
        std::optional<fs::path> root;
        std::vector<std::string> remaining;
    } cases[] = {
        {{"morvane"}, false, std::nullopt, {"morvane"}},
        {{"morvane", "--help"}, true, std::nullopt, {"morvane"}},
        {{"morvane", "-h"}, true, std::nullopt, {"morvane"}},
        {{"morvane", "--runtime-root", "/tmp/r 1"}, false, fs::path("/tmp/r 1"), {"morvane"}},
        {{"morvane", "-platform", "offscreen", "--runtime-root=/srv/x"},
         false,
         fs::path("/srv/x"),
         {"morvane", "-platform", "offscreen"}},
    };
    for (const auto& c : cases) {
        const CommandLine parsed = parse_command_line(c.arguments);
        EXPECT_EQ(parsed.show_help, c.help) << c.arguments.size();
        EXPECT_EQ(parsed.runtime_root, c.root) << c.arguments.size();
        EXPECT_EQ(parsed.remaining, c.remaining) << c.arguments.size();
    }
    EXPECT_THROW(parse_command_line({"morvane", "--runtime-root"}), UsageError);
    EXPECT_THROW(parse_command_line({"morvane", "--runtime-root="}), UsageError);
}

TEST(CommandLineTest, UnderstandsTheBatchOptionsAndRefusesWhatDoesNotFitThem) {
    const struct {
        std::vector<std::string> arguments;
        bool retry_failed;
        std::optional<fs::path> prompt_file;
    } cases[] = {
        {{"morvane", "--batch"}, false, std::nullopt},
        {{"morvane", "--retry-failed", "--batch", "--prompt-file", "p 1.txt"}, true, fs::path("p 1.txt")},
        {{"morvane", "--batch", "--prompt-file=/x/p.txt", "--runtime-root", "/r"},
         false,
         fs::path("/x/p.txt")},
    };
    for (const auto& c : cases) {
        const CommandLine parsed = parse_command_line(c.arguments);
        EXPECT_TRUE(parsed.batch) << c.arguments.size();
        EXPECT_EQ(parsed.retry_failed, c.retry_failed) << c.arguments.size();
        EXPECT_EQ(parsed.prompt_file, c.prompt_file) << c.arguments.size();
        EXPECT_EQ(parsed.remaining, std::vector<std::string>{"morvane"});
    }
    const std::vector<std::string> refused[] = {
        {"morvane", "--retry-failed"},           {"morvane", "--prompt-file", "p.txt"},
        {"morvane", "--batch", "--prompt-file"}, {"morvane", "--batch", "--prompt-file="},
        {"morvane", "--batch", "--bogus"},       {"morvane", "--batch", "-platform", "offscreen"},
    };
    for (const auto& arguments : refused)
        EXPECT_THROW(parse_command_line(arguments), UsageError) << arguments.back();
}

class StartUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(_folder.isValid());
        paths::set_runtime_root(root());
    }
    void TearDown() override { logging::reset_logging(); }
    fs::path root() const { return morvane::test::native_path(_folder.path()); }

  private:
    QTemporaryDir _folder;
};

TEST_F(StartUpTest, PreparesFoldersLogAndDatabaseAndStopsInterruptedJobs) {
    const Database earlier(paths::database_path());
    earlier.initialize();
    const auto generating = earlier.add_job({"/in/a.jpg", 1, 1.0, std::string(64, 'a')});
    const auto uploaded = earlier.add_job({"/in/b.jpg", 2, 1.0, std::string(64, 'b')});
    earlier.update_job_status(generating, JobStatus::GENERATING);
    earlier.update_job_status(uploaded, JobStatus::UPLOADED);

    const StartedUp started = start_up();

    for (const fs::path& folder : started.config.managed_directories()) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(folder.parent_path().filename() == "runtime" ? folder.parent_path().parent_path()
                                                               : folder.parent_path(),
                  root());
    }
    EXPECT_EQ(started.log_file.parent_path(), root() / "logs");
    EXPECT_TRUE(fs::exists(started.log_file));
    const auto jobs = earlier.list_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].status, JobStatus::STOPPED);
    EXPECT_EQ(jobs[1].status, JobStatus::UPLOADED);
    EXPECT_FALSE(fs::exists(root() / "config.json")) << "start-up never writes the configuration";
}

struct ProgramRun {
    int exit_code;
    std::string out;
    std::string err;
};

// The program's output with its line ends as "\n": Windows writes text as "\r\n".
std::string with_unix_line_ends(QByteArray output) {
    return output.replace("\r\n", "\n").toStdString();
}

ProgramRun run_program(const QStringList& arguments) {
    QProcess process;
    process.start(QString(MORVANE_BINARY_DIR) + "/bin/morvane", arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), with_unix_line_ends(process.readAllStandardOutput()),
            with_unix_line_ends(process.readAllStandardError())};
}

TEST_F(StartUpTest, ProgramPrintsHelpAndReportsAStartUpFailureOnOneLine) {
    const ProgramRun help = run_program({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--runtime-root DIR"), std::string::npos) << help.out;

    // Only failing start-ups are run: a successful one goes on to the window.
    // Each message names the file in the chosen runtime root.
    const QString runtime_root = QString::fromStdString(root().string());
    const struct {
        std::string config;
        std::string expected_in_message;
    } failures[] = {
        {R"({"bogus_key": 1})",
         (root() / "config.json").string() + ": Unknown configuration keys: bogus_key"},
        {"{not json", (root() / "config.json").string() + ": The configuration file is not valid JSON"},
        {R"({"retry_count": 1e400})",
         (root() / "config.json").string() + ": The configuration file is not valid JSON"},
        {R"({"chatgpt_url": "--renderer-cmd-prefix=/bin/true"})",
         (root() / "config.json").string() + ": Configuration key chatgpt_url must be"},
        {R"({"input_dir": "blocker/input"})",
         (root() / "blocker" / "input").string() + ": Cannot create folder"},
        // Folders whose files a later scan of the input folder would take as photographs.
        {R"({"input_dir": "photos", "output_dir": "photos/"})",
         "Configuration keys output_dir and input_dir name the same folder " + (root() / "photos").string()},
        {R"({"input_dir": "photos", "runtime_download_directory": "photos/../photos/dl"})",
         "Configuration key runtime_download_directory names a folder inside input_dir"},
        {R"({"input_dir": "done/photos", "completed_dir": "done"})",
         "Configuration key input_dir names a folder inside completed_dir"},
    };
    std::ofstream(root() / "blocker") << "a regular file";
    for (const auto& failure : failures) {
        std::ofstream(root() / "config.json", std::ios::trunc) << failure.config;
        const ProgramRun run = run_program({"--runtime-root", runtime_root});
        EXPECT_EQ(run.exit_code, 1) << failure.config;
        EXPECT_TRUE(run.err.starts_with("Morvane could not start: ")) << run.err;
        EXPECT_NE(run.err.find(failure.expected_in_message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(fs::exists(root() / "photos")) << "a refused configuration creates no folder";
}

TEST_F(StartUpTest, SecondInstanceOnTheSameRuntimeRootRefusesAndChangesNothing) {
    const std::string expected = "Morvane could not start: " + root().string() +
                                 ": another Morvane is already running with this folder\n";
    {
        const StartedUp first = start_up();
        const Database database(paths::database_path());
        const auto running = database.add_job({"/in/a.jpg", 1, 1.0, std::string(64, 'a')});
        database.update_job_status(running, JobStatus::GENERATING);

        const ProgramRun second = run_program({"--runtime-root", QString::fromStdString(root().string())});
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(second.err, expected);
        EXPECT_THROW(start_up(), StartupError) << "a second start in this process is refused too";
        EXPECT_EQ(database.list_jobs().at(0).status, JobStatus::GENERATING)
            << "the first one's job was stopped";
    }
    // Once the first instance is gone the runtime root is free again.
    EXPECT_NO_THROW(start_up());
}

TEST_F(StartUpTest, BatchModeRefusesBadOptionsWithExitTwoAndOneLine) {
    std::ofstream(root() / "empty.txt") << " \n\t ";
    std::ofstream(root() / "latin1.txt") << "caf\xe9";
    std::ofstream(root() / "huge.txt") << std::string(MAX_PROMPT_BYTES + 1, 'a');
    const std::string root_text = root().string();
    const struct {
        QStringList arguments;
        std::string expected_in_message;
    } cases[] = {
        {{"--batch", "--bogus"}, "unknown option --bogus"},
        {{"--retry-failed"}, "--retry-failed works only with --batch"},
        {{"--verbose"}, "--verbose works only with --batch"},
        {{"--batch", "--prompt-file", QString::fromStdString(root_text + "/missing.txt")},
         "cannot read the prompt file"},
        {{"--batch", "--prompt-file", QString::fromStdString(root_text + "/empty.txt")}, "holds no prompt"},
        {{"--batch", "--prompt-file", QString::fromStdString(root_text + "/latin1.txt")},
         "is not UTF-8 text"},
        {{"--batch", "--prompt-file", QString::fromStdString(root_text + "/huge.txt")}, "is larger than 256 KiB"},
#if !defined(_WIN32)
        // A device that never ends is refused after the bound, never read whole.
        {{"--batch", "--prompt-file", "/dev/zero"}, "is larger than 256 KiB"},
#endif
    };
    for (const auto& c : cases) {
        const ProgramRun run =
            run_program(QStringList{"--runtime-root", QString::fromStdString(root_text)} + c.arguments);
        EXPECT_EQ(run.exit_code, 2) << c.expected_in_message;
        EXPECT_NE(run.err.find(c.expected_in_message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(fs::exists(root() / "data")) << "bad options end before start-up";

    std::ofstream(root() / "config.json") << R"({"bogus_key": 1})";
    const ProgramRun failed = run_program({"--runtime-root", QString::fromStdString(root_text), "--batch"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.err.starts_with("Morvane could not start: ")) << failed.err;
}

}  // namespace
}  // namespace morvane::startup
