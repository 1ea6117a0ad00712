/*
 * Checks the program's path from its arguments to a running window, partly by calling the start-up
 * functions directly and partly by running the built binary. The fixture gives each of its tests
 * an empty temporary runtime root, into which a test writes a configuration, prompt files or jobs
 * before it starts anything. Binary runs are judged by their exit code, their output and the files
 * left in that root: 0 for help or for a window start handed to the running instance, 1 for a
 * failed start, 2 for unusable options. Tests that need a live instance keep it alive themselves,
 * because the runtime root stays taken for just that long.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <fstream>

#include "app-support/startup.h"
#include "app-support/startup_notice.h"
#include "config/runtime_paths.h"
#include "database/database.h"
#include "logger/logger.h"
#include "path_text/path_text.h"
#include "support/file_text.h"
#include "support/native_path.h"
#include "worker/default_prompt.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace morvane::startup {
namespace {

namespace fs = std::filesystem;

TEST(CommandLineTest, UnderstandsItsOptionsAndLeavesTheRestForTheToolkit) {
    // The value of --runtime-root may follow as its own argument or after "=". What the parser
    // does not know stays in `remaining` in its old order behind the program name: "-platform
    // offscreen" survives while --runtime-root=/srv/x after it is taken out.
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
    // A missing value and an empty one are both usage errors, so an empty path never stands in for
    // a chosen folder.
    EXPECT_THROW(parse_command_line({"morvane", "--runtime-root"}), UsageError);
    EXPECT_THROW(parse_command_line({"morvane", "--runtime-root="}), UsageError);
}

TEST(CommandLineTest, UnderstandsTheBatchOptionsAndRefusesWhatDoesNotFitThem) {
    const struct {
        std::vector<std::string> arguments;
        bool retry_failed;
        std::optional<fs::path> prompt_file;
        // The default lets the rows without --redo leave this field out and so expect an empty
        // list.
        std::vector<std::string> redo_names = {};
    } cases[] = {
        {{"morvane", "--batch"}, false, std::nullopt},
        {{"morvane", "--retry-failed", "--batch", "--prompt-file", "p 1.txt"}, true, fs::path("p 1.txt")},
        {{"morvane", "--batch", "--prompt-file=/x/p.txt", "--runtime-root", "/r"},
         false,
         fs::path("/x/p.txt")},
        {{"morvane", "--batch", "--redo", "시장 1.jpg", "--redo=b.png"},
         false,
         std::nullopt,
         {"시장 1.jpg", "b.png"}},
    };
    for (const auto& c : cases) {
        const CommandLine parsed = parse_command_line(c.arguments);
        EXPECT_TRUE(parsed.batch) << c.arguments.size();
        EXPECT_EQ(parsed.retry_failed, c.retry_failed) << c.arguments.size();
        EXPECT_EQ(parsed.prompt_file, c.prompt_file) << c.arguments.size();
        // Repeated --redo options add up in the order given, and both spellings may be mixed:
        // "--redo X --redo=b.png" yields X, then b.png.
        EXPECT_EQ(parsed.redo_names, c.redo_names) << c.arguments.size();
        // With --batch nothing may be left over but the program name, since there is no window
        // toolkit to pass options on to.
        EXPECT_EQ(parsed.remaining, std::vector<std::string>{"morvane"});
    }
    // Four kinds of refusal: a batch option without --batch, an option lacking its value, an
    // option unknown to batch mode, and --retry-failed together with --redo. "-platform offscreen"
    // is accepted for a window start but refused here.
    const std::vector<std::string> refused[] = {
        {"morvane", "--retry-failed"},
        {"morvane", "--prompt-file", "p.txt"},
        {"morvane", "--batch", "--prompt-file"},
        {"morvane", "--batch", "--prompt-file="},
        {"morvane", "--batch", "--bogus"},
        {"morvane", "--batch", "-platform", "offscreen"},
        {"morvane", "--redo", "a.jpg"},
        {"morvane", "--batch", "--redo"},
        {"morvane", "--batch", "--retry-failed", "--redo", "a.jpg"},
    };
    for (const auto& arguments : refused)
        EXPECT_THROW(parse_command_line(arguments), UsageError) << arguments.back();
}

// Gives each test its own runtime root. The root is set before the test body, so
// paths::database_path() and the like resolve inside the temporary folder. TearDown runs before
// the fixture's members are destroyed, so logging is reset while the folder still exists; a log
// file held open would keep Windows from deleting it.
class StartUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(_folder.isValid());
        paths::set_runtime_root(root());
    }
    void TearDown() override { logging::reset_logging(); }
    // QTemporaryDir answers with forward slashes, while the messages compared below carry the
    // system's separator. Building expected paths from this spelling lets whole strings match on
    // Windows too.
    fs::path root() const { return morvane::test::native_path(_folder.path()); }

  private:
    QTemporaryDir _folder;
};

TEST_F(StartUpTest, PreparesFoldersLogAndDatabaseAndStopsInterruptedJobs) {
    // This connection fills the database before start_up() runs, as a previous session would have,
    // and afterwards reads what start-up changed.
    const Database earlier(paths::database_path());
    earlier.initialize();
    const auto generating = earlier.add_job({"/in/a.jpg", 1, 1.0, std::string(64, 'a')});
    const auto uploaded = earlier.add_job({"/in/b.jpg", 2, 1.0, std::string(64, 'b')});
    // The two jobs differ in status to show that start-up is selective: a job caught generating
    // becomes STOPPED, while an uploaded one keeps its status.
    earlier.update_job_status(generating, JobStatus::GENERATING);
    earlier.update_job_status(uploaded, JobStatus::UPLOADED);

    // The result is kept in a variable because it holds the runtime root for as long as it lives.
    const StartedUp started = start_up();

    for (const fs::path& folder : started.config.managed_directories()) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        // A managed folder lies directly in the root or one level down in "runtime". For root/logs
        // the parent is compared; for root/runtime/x the parent is named "runtime", so the
        // grandparent is.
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

// What a finished run leaves to judge. Both texts have unified line ends, so tests can compare
// them whole and count "\n" to prove a message takes one line.
struct ProgramRun {
    int exit_code;
    std::string out;
    std::string err;
};

// The program's output with its line ends as "\n": Windows writes text as "\r\n".
std::string with_unix_line_ends(QByteArray output) {
    // replace() changes the array in place, which is harmless to the caller because the parameter
    // is a copy.
    return output.replace("\r\n", "\n").toStdString();
}

// Runs the built program to its end and collects its result. It suits only runs that finish by
// themselves; one that opened a window would use up the 60 seconds and fail the test. The
// arguments go to the process as a list without a shell, so spaces in paths need no quoting.
ProgramRun run_program(const QStringList& arguments) {
    QProcess process;
    process.start(QString(MORVANE_BINARY_DIR) + "/bin/morvane", arguments);
    // A fatal ASSERT cannot be used in a function that returns a value. After a timeout the
    // failure is recorded, the function goes on, and the QProcess destructor kills the child.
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
    // Each row is a configuration and a part of the message it must cause. 1e400 is well-formed as
    // a number but exceeds the range of a double (about 1.8e308), and is reported as invalid JSON.
    // The last three rows spell related folders differently, so comparing the raw text would miss
    // them: "photos/../photos/dl" is photos/dl, which lies inside photos.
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
    // A regular file where the "blocker/input" row needs a folder, so that creating the folder
    // must fail. The unnamed stream closes at the end of the statement, which puts the text on
    // disk before the program runs.
    std::ofstream(root() / "blocker") << "a regular file";
    for (const auto& failure : failures) {
        // Truncating replaces the previous row's configuration completely; leftovers of a longer
        // one would change which error is reported.
        std::ofstream(root() / "config.json", std::ios::trunc) << failure.config;
        const ProgramRun run = run_program({"--runtime-root", runtime_root});
        EXPECT_EQ(run.exit_code, 1) << failure.config;
        EXPECT_TRUE(run.err.starts_with("Morvane could not start: ")) << run.err;
        EXPECT_NE(run.err.find(failure.expected_in_message), std::string::npos) << run.err;
        // Exactly one line end: the message is neither split over lines nor followed by further
        // output.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(fs::exists(root() / "photos")) << "a refused configuration creates no folder";
}

TEST_F(StartUpTest, SecondInstanceOnTheSameRuntimeRootRefusesAndChangesNothing) {
    const std::string expected = "Morvane could not start: " + root().string() +
                                 ": another Morvane is already running with this folder\n";
    {
        // The inner block sets how long the first instance lives. Leaving it destroys `first` and
        // frees the root, which the start after the block relies on.
        const StartedUp first = start_up();
        const Database database(paths::database_path());
        const auto running = database.add_job({"/in/a.jpg", 1, 1.0, std::string(64, 'a')});
        // The job starts generating after the first start-up, so that one cannot have stopped it.
        // If a refused start still ran the clean-up of interrupted jobs, the status would turn to
        // STOPPED and the check below would catch it.
        database.update_job_status(running, JobStatus::GENERATING);

        const ProgramRun second = run_program({"--runtime-root", QString::fromStdString(root().string())});
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(second.err, expected);
        // The other process was refused above; this start comes from the process that already
        // holds the root, so the hold must also work within one process.
        EXPECT_THROW(start_up(), StartupError) << "a second start in this process is refused too";
        EXPECT_EQ(database.list_jobs().at(0).status, JobStatus::GENERATING)
            << "the first one's job was stopped";
    }
    // Once the first instance is gone the runtime root is free again.
    EXPECT_NO_THROW(start_up());
}

TEST_F(StartUpTest, BatchModeRefusesBadOptionsWithExitTwoAndOneLine) {
    // The prompt files are each unusable in one way: white space only, a lone byte E9 (é in
    // Latin-1, but in UTF-8 the start of a three-byte sequence that never follows), and a size one
    // byte over the limit.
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
        {{"--batch", "--prompt-file", QString::fromStdString(root_text + "/huge.txt")},
         "is larger than 256 KiB"},
#if !defined(_WIN32)
        // A device that never ends is refused after the bound, never read whole.
        {{"--batch", "--prompt-file", "/dev/zero"}, "is larger than 256 KiB"},
#endif
    };
    for (const auto& c : cases) {
        // The runtime root goes in front of each row's options, so anything a run created by
        // mistake would appear in the test's folder, where the check after the loop looks.
        const ProgramRun run =
            run_program(QStringList{"--runtime-root", QString::fromStdString(root_text)} + c.arguments);
        // Exit code 2 tells unusable options from a failed start, which gives 1.
        EXPECT_EQ(run.exit_code, 2) << c.expected_in_message;
        EXPECT_NE(run.err.find(c.expected_in_message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(fs::exists(root() / "data")) << "bad options end before start-up";

    // The counterpart to the rows above: the options are valid, so the run gets as far as the
    // configuration and fails there with 1 instead of 2.
    std::ofstream(root() / "config.json") << R"({"bogus_key": 1})";
    const ProgramRun failed = run_program({"--runtime-root", QString::fromStdString(root_text), "--batch"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.err.starts_with("Morvane could not start: ")) << failed.err;
}

// Every daily log file of the folder, one after the other.
std::string log_text(const fs::path& folder) {
    std::string text;
    std::error_code error;
    // A folder that cannot be opened gives an empty text through `error` instead of an exception.
    // The order of the files is unspecified, so callers should search the text for a message and
    // not rely on what comes first.
    for (const auto& entry : fs::directory_iterator(folder, error))
        text += morvane::test::read_text(entry.path());
    return text;
}

// Windows hands a program its arguments as UTF-16; the ANSI code page (949 in Korea, 1252
// in English) cannot be read as UTF-8 and has no room for Korean letters under English.
TEST_F(StartUpTest, KoreanFolderAndFileNamesOnTheCommandLineReachTheProgram) {
    // Korean letters and a space stand in the folder name as well as in the prompt's file name, so
    // both --runtime-root and --prompt-file are tested with them.
    const fs::path korean_root = root() / path_text::from_utf8("사용자 폴더") / "Morvane";
    fs::create_directories(korean_root);
    // The unknown key makes the run end by itself with a message that repeats the path. Comparing
    // that message shows whether the name arrived intact.
    std::ofstream(korean_root / "config.json") << R"({"bogus_key": 1})";
    const fs::path prompt = korean_root / path_text::from_utf8("바탕 화면 프롬프트.txt");
    // A prompt of white space is refused with a message naming the file, which returns the second
    // path for comparison.
    std::ofstream(prompt) << " \n";
    const QString root_argument = path_text::to_qstring(korean_root);

    const ProgramRun configured = run_program({"--runtime-root", root_argument, "--batch"});
    EXPECT_EQ(configured.exit_code, 1) << configured.err;
    EXPECT_EQ(configured.err, "Morvane could not start: " + path_text::to_utf8(korean_root / "config.json") +
                                  ": Unknown configuration keys: bogus_key\n");

    const ProgramRun prompted = run_program(
        {"--runtime-root", root_argument, "--batch", "--prompt-file", path_text::to_qstring(prompt)});
    // The faulty config.json is still in place, yet the result is 2 and not 1: the prompt file is
    // checked before the configuration is read.
    EXPECT_EQ(prompted.exit_code, 2) << prompted.err;
    EXPECT_NE(prompted.err.find("the prompt file " + path_text::to_utf8(prompt) + " holds no prompt"),
              std::string::npos)
        << prompted.err;
}

TEST_F(StartUpTest, AFailedStartIsLoggedAndAJsonErrorNamesItsLineColumnAndTheBackslashRule) {
    // The C++ escapes put single backslashes into the file. In its second line two spaces, the
    // quoted key of 23 letters and underscores, a colon, a space, the opening quote and "C:" fill
    // columns 1 to 32, so the first backslash stands in column 33. "\P" is no JSON escape, which
    // makes this the reported position.
    std::ofstream(root() / "config.json")
        << "{\n  \"browser_executable_path\": \"C:\\Program Files\\Google\\Chrome\\chrome.exe\"\n}\n";
    const ProgramRun run = run_program({"--runtime-root", path_text::to_qstring(root())});
    EXPECT_EQ(run.exit_code, 1);
    const std::string expected =
        path_text::to_utf8(root() / "config.json") +
        ": The configuration file is not valid JSON: line 2, column 33: a backslash that "
        "starts no escape; write each backslash of a path twice (\\\\) or as /";
    EXPECT_EQ(run.err, "Morvane could not start: " + expected + "\n");
    // The log must exist in the root's logs folder although the configuration could not be read,
    // so logging cannot wait for a valid configuration. The entry has the same reason as the error
    // output but a different beginning.
    EXPECT_NE(log_text(root() / "logs").find("stage=STARTUP Start-up failed: " + expected + "\n"),
              std::string::npos)
        << log_text(root() / "logs");
}

TEST(StartUpNoticeTest, TellsInKoreanWhatWentWrongWhereAndWhatToDo) {
    const fs::path file = path_text::from_utf8("/home/사용자/Morvane/config.json");
    // The cause carries position and file as separate values, so the notice can show them on lines
    // of their own without taking the message apart.
    const ConfigError cause =
        ConfigError("The configuration file is not valid JSON: line 2, column 33: a backslash", {2, 33}, true)
            .in_file(file);
    const Notice backslash =
        start_up_failure_notice(StartupError("config.json: bad", cause), fs::path("app.log"));
    // The Korean pieces are the hint to double a backslash or write / instead, then the file, the
    // line and column, the details and the log. The line ends in some of them make sure that
    // nothing follows on the same line.
    for (const std::string& expected : std::vector<std::string>{
             "역슬래시", "두 번(\\\\)", "/로 바꿔", "파일: " + path_text::to_utf8(file) + "\n",
             "위치: 2번째 줄, 33번째 칸\n", std::string("자세한 내용: config.json: bad\n"),
             std::string("로그: app.log\n")}) {
        EXPECT_NE(backslash.text.find(expected), std::string::npos) << expected << "\n" << backslash.text;
    }
    // A folder problem without a log file: the notice must leave out the lines it has no values
    // for, as well as the backslash advice that belongs to the other cause.
    const Notice folder = start_up_failure_notice(
        StartupError("x: Cannot create folder", StartupProblem::Folders, "x"), std::nullopt);
    EXPECT_EQ(folder.text.find("역슬래시"), std::string::npos) << folder.text;
    EXPECT_EQ(folder.text.find("위치:"), std::string::npos) << folder.text;
    EXPECT_EQ(folder.text.find("로그:"), std::string::npos) << folder.text;
}

TEST(InstanceRecordTest, ReadsBackWhatItWritesAndNothingElse) {
    const RunningInstance window{4242, "morvane-0123abcdef"};
    const auto read = parse_instance_record(instance_record(window));
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->pid, 4242);
    EXPECT_EQ(read->window_call, window.window_call);
    // An instance that takes no window calls is also a valid record, and its empty name survives
    // the round trip.
    EXPECT_EQ(parse_instance_record(instance_record({17, ""}))->window_call, "");
    // Refused are, among others, a record cut off before its line end, a negative process number,
    // letters after the digits, and call names that are empty or contain slashes or a space. Since
    // "window=" with nothing after it is refused, an empty name has to be written in some other
    // way.
    for (const std::string_view other : {"", "pid=", "pid=12", "pid=-3\n", "pid=12 window=\n",
                                         "pid=12 window=../../etc/x\n", "pid=12 window=a b\n", "pid=1x\n"}) {
        EXPECT_FALSE(parse_instance_record(other).has_value()) << other;
    }
}

TEST_F(StartUpTest, AWindowStartBesideTheRunningWindowBringsItToTheFront) {
    const QString root_argument = path_text::to_qstring(root());
    // Started directly and not through run_program, which would wait for its end; this process has
    // to stay alive while the later starts run.
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#if !defined(_WIN32)
    // Qt's offscreen platform lets the window open on a machine without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
#endif
    window.setProcessEnvironment(environment);
    window.start(QString(MORVANE_BINARY_DIR) + "/bin/morvane", {"--runtime-root", root_argument});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The window part of the lock file's record is the sign that calls are taken; the process
    // merely running would be too early. The loop also ends when the process dies or 60 seconds
    // pass, and the assertion after it tells these cases from success.
    while (morvane::test::read_text(paths::instance_lock_path()).find(" window=") == std::string::npos &&
           window.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(100);
    }
    ASSERT_NE(morvane::test::read_text(paths::instance_lock_path()).find(" window="), std::string::npos)
        << "the window never took calls: " << window.readAllStandardError().toStdString();

    const ProgramRun second = run_program({"--runtime-root", root_argument});
    // Handing over to the running window counts as success: code 0 and a message on standard
    // output, unlike the refusal of the batch run below.
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "Morvane is already running with " + path_text::to_utf8(root()) +
                              "; its window is in front now\n");
    // The batch mode is refused as before, without a call.
    const ProgramRun batch = run_program({"--runtime-root", root_argument, "--batch"});
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_EQ(batch.err, "Morvane could not start: " + path_text::to_utf8(root()) +
                             ": another Morvane is already running with this folder\n");

    // The window would not close by itself. Waiting after the kill ensures the process no longer
    // uses the runtime root when the log is read and the fixture deletes the folder.
    window.kill();
    window.waitForFinished(30000);
    EXPECT_NE(log_text(root() / "logs").find("A later start on this runtime root asked for the window"),
              std::string::npos);
}

#if defined(_WIN32)
// The message box a process shows: a dialog of the system's own class, whose text is in
// the static control that a message box gives the id 0xFFFF.
struct MessageBoxSearch {
    // `pid` is the process to look for and `box` the answer; null means not found yet, which the
    // polling loop uses as its condition.
    DWORD pid;
    HWND box = nullptr;
};

// Called by EnumWindows for one top-level window after another, with the search passed through the
// LPARAM. TRUE asks for the next window, FALSE ends the enumeration at the first match. The
// process check keeps out dialogs of other programs, which share the same class.
BOOL CALLBACK find_message_box(HWND window, LPARAM search_address) {
    auto& search = *reinterpret_cast<MessageBoxSearch*>(search_address);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // Longer class names are cut to 15 characters and a terminator. That cannot cause a false
    // match, since the name looked for has six characters.
    wchar_t class_name[16] = {};
    ::GetClassNameW(window, class_name, 16);
    if (owner != search.pid || std::wstring_view(class_name) != L"#32770" || !::IsWindowVisible(window))
        return TRUE;
    search.box = window;
    return FALSE;
}

TEST_F(StartUpTest, AFailedStartFromTheDesktopShowsItsMessageInABoxAndTheLog) {
    if (::GetConsoleWindow() != nullptr || ::GetConsoleOutputCP() != 0) {
        GTEST_SKIP() << "run from a console, which the program would join and write to";
    }
    std::ofstream(root() / "config.json")
        << "{\n  \"browser_executable_path\": \"C:\\Program Files\\chrome.exe\"\n}";
    // Both paths are quoted because they may contain spaces. The string is not const because
    // CreateProcessW may write to the command line it is given.
    std::wstring command = L"\"" + path_text::from_utf8(MORVANE_BINARY_DIR "/bin/morvane.exe").wstring() +
                           L"\" --runtime-root \"" + root().wstring() + L"\"";
    // As Explorer starts it: no console to join and no standard handles.
    STARTUPINFOW startup{};
    // Windows requires the structure's size here before the call.
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                                 nullptr, &startup, &process));
    // Closes the process handle on each way out, including a failed assertion. Holding it until
    // then also keeps the process id from being reused, so the window search cannot match a
    // stranger. The thread handle is not needed and is closed at once.
    const std::unique_ptr<void, decltype(&::CloseHandle)> process_handle(process.hProcess, &::CloseHandle);
    ::CloseHandle(process.hThread);

    MessageBoxSearch search{process.dwProcessId};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The wait of 100 ms is both the pause between searches and the check for an early end: once
    // the process is gone it no longer returns WAIT_TIMEOUT and the loop stops.
    while (search.box == nullptr && std::chrono::steady_clock::now() < deadline &&
           ::WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
        ::EnumWindows(find_message_box, reinterpret_cast<LPARAM>(&search));
    }
    // Ends a process that showed no box, before the fatal assertion leaves the test and nothing
    // else would stop it.
    if (search.box == nullptr) ::TerminateProcess(process.hProcess, 99);
    ASSERT_NE(search.box, nullptr) << "no message box";
    wchar_t text[4096] = {};
    ::GetDlgItemTextW(search.box, 0xFFFF, text, 4096);
    // The path type serves here just as a carrier from UTF-16 to UTF-8, the form of the expected
    // texts; no file of this name is meant.
    const std::string shown = path_text::to_utf8(std::filesystem::path(text));
    // The position is again column 33, because the line is the same up to the first backslash. For
    // the log only the folder is compared, as the file name is not fixed here.
    for (const std::string& expected : std::vector<std::string>{
             "역슬래시", "파일: " + path_text::to_utf8(root() / "config.json"), "위치: 2번째 줄, 33번째 칸",
             "로그: " + path_text::to_utf8(root() / "logs")}) {
        EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
    }
    ::PostMessageW(search.box, WM_COMMAND, IDOK, 0);
    // The posted IDOK acts like a press of the OK button and returns without waiting for the
    // program. The process must then end by itself, which shows that the box was all that kept it
    // running.
    ASSERT_EQ(::WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0) << "the box was closed";
    DWORD exit_code = 0;
    ::GetExitCodeProcess(process.hProcess, &exit_code);
    // The exit code is the same as for a failed start with its message on the error output.
    EXPECT_EQ(exit_code, 1u);
    EXPECT_NE(
        log_text(root() / "logs").find("Start-up failed: " + path_text::to_utf8(root() / "config.json")),
        std::string::npos);
}
#endif

}  // namespace
}  // namespace morvane::startup
