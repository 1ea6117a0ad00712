// `morvane --batch` under faults: every photograph and result kept, every job truthful,
// no hang, and nothing of the chat session written down.

#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "browser/sim/sim_process.h"
#include "browser_manager/profile_lock.h"
#include "cdp/browser.h"
#include "cdp/context.h"
#include "cdp/page.h"
#include "database/sqlite.h"
#include "e2e/support/batch_harness.h"
#include "file_queue/file_queue.h"
#include "models/models.h"
#include "platform/platform.h"
#include "support/small_disk.h"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// A process id that belonged to a process which has ended.
qint64 dead_process_id() {
    QProcess finished;
    finished.start("true", QStringList{});
    finished.waitForFinished();
    return finished.processId() > 0 ? finished.processId() : 999999;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// Unfinished downloads and results the program must never leave behind.
std::vector<std::string> leftovers(const RuntimeRoot& root) {
    // Matching is by suffix alone, over the output folder and runtime/downloads; ".crdownload" is
    // the name Chromium gives a download it has not finished. The bare names are returned rather
    // than a flag, so a failed comparison with an empty vector prints what was left.
    std::vector<std::string> found;
    for (const fs::path& folder : {root.output(), root.path() / "runtime" / "downloads"}) {
        for (const std::string& name : names_in(folder)) {
            if (name.ends_with(".part") || name.ends_with(".tmp") || name.ends_with(".crdownload")) {
                found.push_back(name);
            }
        }
    }
    return found;
}

// The simulator is started once for the suite and shared, while each test gets a fresh RuntimeRoot
// in _root. Tests that loop over cases build a root per case, so one case's jobs and files cannot
// decide the next. TearDown looks at _root alone, so a loop with its own roots has to make its end
// checks itself.
class FaultsE2eTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::SimProcess::Options options;
        options.generation_ms = 1200;
        options.upload_ms = 200;
        // expect_left_clean reads the session's cookie and token from this simulator's state and
        // searches the root's files for them.
        options.extra_args = {"--session-secrets"};
        _sim = std::make_unique<test::SimProcess>(options);
    }
    // The pointer is static, so without this reset the simulator would live on until the static
    // objects of the program are destroyed.
    static void TearDownTestSuite() { _sim.reset(); }

    // GoogleTest runs this after a failed ASSERT in the test body too, so a case that broke off
    // early is still checked for a browser left running.
    void TearDown() override { expect_left_clean(_root); }

    /// No browser left, and nothing of the chat session written down, whatever the case did:
    /// only the browser's own profile may keep its cookies and history.
    static void expect_left_clean(const RuntimeRoot& root) {
        EXPECT_TRUE(root.browser_gone()) << "a browser was left running";
        // The secrets come from the running simulator, so this check has to be made before the
        // suite's teardown resets _sim.
        const json session = _sim->state().at("session");
        for (const char* secret : {"cookie", "token"}) {
            std::vector<std::string> holders = root.files_containing(session.at(secret).get<std::string>());
            // The prefix test takes the paths as relative to the root. A file under
            // browser_profile/ is dropped from the list, and a log, database, report or result
            // that holds the secret stays in it.
            std::erase_if(holders,
                          [](const std::string& file) { return file.starts_with("browser_profile/"); });
            // Comparing with an empty vector, instead of asking for empty(), makes a failure list
            // the files that hold the secret.
            EXPECT_EQ(holders, std::vector<std::string>{}) << "the session " << secret;
        }
    }

    /// The text of every daily log file of the root.
    static std::string log_text(const RuntimeRoot& root) {
        // Only the files directly in logs are read; subfolders such as logs/errors are passed
        // over. The iterator throws when the folder does not exist, so call this after a run has
        // made it. The files are joined in no fixed order, which is enough to search for a phrase
        // but not to compare the order of lines from different files.
        std::string text;
        for (const auto& entry : fs::directory_iterator(root.path() / "logs")) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    /// The chat address for `scenario` on the shared simulator.
    static std::string chat_url(const std::string& scenario = "normal") {
        // The scenario goes into the query as it stands, without escaping, so it must be a plain
        // word such as "lost_download".
        return _sim->url("?scenario=" + scenario);
    }

    /// The batch line of one photograph ("[n/N] name STATUS ...").
    static std::string photo_line(const std::string& out, const std::string& name) {
        // The name is matched with its delimiters: "] a.png " finds "[1/2] a.png SUCCESS" but not
        // a line about "aa.png". The first match wins, so for a photograph tried twice this is the
        // line of the first try. An empty string means the photograph had no line, which some
        // tests expect.
        for (const std::string& line : lines_starting(out, "[")) {
            if (contains(line, "] " + name + " ")) return line;
        }
        return {};
    }

    // The body uses ASSERT macros, which return from the function they stand in. A fatal failure
    // therefore ends this helper only, and a caller that loops over cases goes on to the next one.
    static void expect_browser_end_stops_photo(const std::string& code,
                                               const std::function<void(const RuntimeRoot&)>& strike);

    // Static because SetUpTestSuite and TearDownTestSuite are static and run outside any test
    // object; _root is an ordinary member and so is new for each test.
    static std::unique_ptr<test::SimProcess> _sim;
    RuntimeRoot _root;
};

std::unique_ptr<test::SimProcess> FaultsE2eTest::_sim;

// The test process itself plays the living instance by holding the lock. The refused run has to
// end before it makes a job or moves the photograph, so that the second run on the same root
// starts from the same input.
TEST_F(FaultsE2eTest, AProfileHeldByALivingInstanceIsRefusedAndAStaleOneTakenOver) {
    _root.configure(chat_url());
    _root.add_photo("a.png", 10);
    // No run has happened on this root yet, so the folder that receives the lock is made here.
    fs::create_directories(_root.profile_dir());
    {
        // The lock lives until the closing brace. It has to be released before the stale lock file
        // is written below, or the second run would again meet a living holder.
        const ProfileLock held(_root.profile_dir());
        const BatchOutcome run = _root.run_batch();
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_TRUE(contains(run.err, "BROWSER_PROFILE_CONFLICT")) << run.err;
        EXPECT_TRUE(_root.jobs().empty());
        EXPECT_EQ(names_in(_root.input()), std::set<std::string>{"a.png"});
    }
    // What a killed instance leaves: its lock file, unlocked, naming a process that is gone,
    // and the browser's own lock pointing at that process.
    const qint64 dead = dead_process_id();
    // The stream is a temporary, closed at the end of the statement, so the process id is on disk
    // before the run starts.
    std::ofstream(_root.profile_dir() / ProfileLock::FILE_NAME) << dead;
    // Chromium's SingletonLock is a symbolic link whose target is text, not a real path: host
    // name, a hyphen and the process id. On a host "box" with process 4321 it points at
    // "box-4321". The host part has to be this machine's name, since a process id says nothing
    // about another machine.
    fs::create_symlink(QSysInfo::machineHostName().toStdString() + "-" + std::to_string(dead),
                       _root.profile_dir() / "SingletonLock");
    const BatchOutcome run = _root.run_batch();
    // The second run is judged on getting past the profile: no conflict, a line for the photograph
    // and the lock gone. Its exit code is not checked.
    EXPECT_FALSE(contains(run.err, "BROWSER_PROFILE_CONFLICT")) << run.err;
    EXPECT_FALSE(photo_line(run.out, "a.png").empty()) << "the photograph had its turn\n"
                                                       << run.out << run.err;
    EXPECT_FALSE(fs::exists(_root.profile_dir() / ProfileLock::FILE_NAME)) << "the lock went with its holder";
}

TEST_F(FaultsE2eTest, ABrowserWrapperWhoseLaunchFailsLeavesNoneOfTheProcessesItStarted) {
    // A wrapper script that starts its browser and waits for it; the "browser" here never
    // opens a debugging port, so every launch through the wrapper fails.
    const fs::path wrapper = _root.path() / "browser-wrapper.sh";
    const fs::path child_pid_file = _root.path() / "browser.pid";
    // The shell's "$!" is the id of the background sleep, which plays the browser, and "wait"
    // keeps the wrapper alive beside it. Ending the wrapper alone would leave the sleep running
    // for up to 600 seconds, and that is what this test detects.
    std::ofstream(wrapper) << "#!/bin/sh\nsleep 600 &\necho $! > '" << child_pid_file.string() << "'\nwait\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    _root.add_photo("a.png", 15);
    // The driver's own launch, and the external start of Chrome or Edge.
    for (const char* type : {"chromium", "chrome"}) {
        SCOPED_TRACE(type);
        // The id of the previous round has to go first. Otherwise the wait below would be
        // satisfied at once by the old file, whose process has already ended, and the round would
        // pass without looking at its own child.
        fs::remove(child_pid_file);
        // With the fallback off, no other installed browser can take over and hide the failed
        // launch. The start time-out of 3 seconds keeps each of the two rounds short.
        _root.configure(chat_url(), {{"browser_type", type},
                                     {"browser_executable_path", wrapper.string()},
                                     {"allow_browser_fallback", false},
                                     {"browser_start_timeout_seconds", 3}});
        const BatchOutcome run = _root.run_batch();
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        // The shell creates the file before echo writes into it, so existence alone could be seen
        // too early and the id read as 0.
        ASSERT_TRUE(
            eventually([&] { return fs::exists(child_pid_file) && fs::file_size(child_pid_file) > 0; }, 5));
        std::int64_t child = 0;
        std::ifstream(child_pid_file) >> child;
        ASSERT_GT(child, 0);
        const bool ended = eventually([&] { return !platform::is_process_alive(child); }, 10);
        EXPECT_TRUE(ended) << "the wrapper's browser was left running";
        // When the expectation has already failed, the test ends the sleep itself so that it does
        // not outlive the run by minutes.
        if (!ended) ::kill(static_cast<pid_t>(child), SIGKILL);
        // The launch fails before a job is made. The photograph is therefore still new when the
        // second browser type is tried.
        EXPECT_TRUE(_root.jobs().empty());
    }
}

TEST_F(FaultsE2eTest, ADatabaseLockedByAnotherProcessFailsThePhotoClearlyAndLosesNoJob) {
    // The pause between photographs gives the test time to take the database lock after the line
    // of a.png has appeared and before b.png has its turn.
    _root.configure(chat_url(), {{"batch_task_interval_seconds", 2}});
    const std::set<std::string> contents_made = {calculate_sha256(_root.add_photo("a.png", 40)),
                                                 calculate_sha256(_root.add_photo("b.png", 80))};
    const auto batch = _root.start_batch();
    ASSERT_TRUE(batch->wait_for_output("[1/2] a.png ")) << batch->finish().err;
    {
        // Another program holds a write transaction for longer than the busy time-out.
        sqlite::Connection other(_root.database_file());
        // BEGIN IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would take it only at
        // the first write, and the batch could still write until then. EXPECT is used for the wait
        // below so that the ROLLBACK is reached even when the line never comes.
        other.execute("BEGIN IMMEDIATE");
        EXPECT_TRUE(batch->wait_for_output("[2/2] b.png ", 120));
        other.execute("ROLLBACK");
    }
    const BatchOutcome locked = batch->finish();
    // Exit codes as these tests expect them: 0 when every photograph of the run ended in success,
    // 3 when the batch ran but one failed or stopped, and 1 when it could not start on the
    // photographs.
    EXPECT_EQ(locked.exit_code, 3) << locked.out << locked.err;
    // The line names what happened, and so does the log.
    const std::string line = photo_line(locked.out, "b.png");
    EXPECT_TRUE(contains(line, " FAILED DATABASE_LOCKED ")) << line;
    EXPECT_TRUE(contains(log_text(_root), "database is locked"));
    EXPECT_EQ(names_in(_root.input()).count("b.png"), 1U) << "the photograph stays for a later run";

    // A later run finds one job per photograph: none lost, none doubled.
    const BatchOutcome again = _root.run_batch();
    std::set<std::string> contents;
    for (const JobRecord& job : _root.jobs()) contents.insert(job.source_hash);
    // A set drops repeats, so equal sizes mean that no content has two jobs: three jobs over two
    // contents would give 2 against 3. The next line then rules out a lost one by comparing with
    // the hashes taken before the first run.
    EXPECT_EQ(contents.size(), _root.jobs().size()) << again.out;
    EXPECT_EQ(contents, contents_made);
}

TEST_F(FaultsE2eTest, APhotoDeletedOrReplacedBeforeItsTurnIsJudgedAsItIsThen) {
    _root.configure(chat_url(), {{"batch_task_interval_seconds", 2}});
    _root.add_photo("a.png", 120);
    _root.add_photo("b.png", 160);
    _root.add_photo("c.png", 200);
    // The tests that wait for the heartbeat line start the batch with --verbose. That line is
    // their sign that a generation is going on and that there is time to act.
    const auto batch = _root.start_batch({"--verbose"});
    // The first photograph is at its generation; the others wait for their turn.
    ASSERT_TRUE(batch->wait_for_output("[GENERATION_HEARTBEAT]")) << batch->finish().err;

    // While the batch runs the debugging port answers on loopback only.
    const int port = devtools_port(_root.profile_dir());
    ASSERT_GT(port, 0);
    const std::vector<std::string> listening = listening_addresses(port);
    // Without this check an empty list would let the loop below pass without having looked at a
    // single address.
    EXPECT_FALSE(listening.empty());
    for (const std::string& address : listening)
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;

    fs::remove(_root.input() / "b.png");
    // The new c.png is written outside the input folder and then renamed over the old one. A
    // rename within one file system replaces the file in a single step, so the running batch can
    // meet the old or the new content but never half a file.
    const fs::path replaced = _root.add_photo_to(_root.path() / "elsewhere", "c.png", 300);
    fs::rename(replaced, _root.input() / "c.png");
    const std::string new_content = calculate_sha256(_root.input() / "c.png");
    const BatchOutcome run = batch->finish();

    // The photograph that went is left out of the run as a scan made then would have left it.
    EXPECT_EQ(photo_line(run.out, "b.png"), "") << run.out;
    EXPECT_EQ(lines_starting(run.err, "left out of this run: "),
              std::vector<std::string>{"left out of this run: File not found: " +
                                       (_root.input() / "b.png").string()})
        << run.err;
    EXPECT_TRUE(contains(log_text(_root), "File not found: ")) << "the log names what went missing";
    EXPECT_FALSE(photo_line(run.out, "c.png").empty()) << "the others went on\n" << run.out;
    // Three photographs were there at the start. The deleted b.png is not counted as failed or not
    // run but leaves the total, so a.png and c.png give total=2 and the exit code stays 0.
    EXPECT_EQ(lines_starting(run.out, "batch: "),
              std::vector<std::string>{"batch: total=2 success=2 failed=0 stopped=0 not_run=0"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    std::set<std::string> judged;
    // Name and hash are joined so that one lookup checks both: a job for c.png made from the old
    // content would give a different string and fail the test.
    for (const JobRecord& job : _root.jobs()) judged.insert(job.source_name + " " + job.source_hash);
    EXPECT_TRUE(judged.contains("c.png " + new_content))
        << "the photograph was judged by its content at its turn";
    EXPECT_FALSE(std::any_of(judged.begin(), judged.end(),
                             [](const std::string& j) { return j.starts_with("b.png"); }));
}

TEST_F(FaultsE2eTest, NamesOfEveryScriptAndLengthAreProcessedOnceByContentAndNamedSafely) {
    _root.configure(chat_url());
    // The stem has 196 characters, which with ".png" makes a name of 200. Its result, stem plus
    // "_result.png", has 196 + 11 = 207, still under the limit of 255 bytes that common file
    // systems set for one name.
    const std::string long_stem(200 - 4, 'n');
    const std::vector<std::string> names = {"가족 사진.png", "party 🎉 time.png", "  spaced  name .png",
                                            long_stem + ".png"};
    int hue = 0;
    // The number grows to 70, 140, 210 and 280, which keeps the four contents different. Equal
    // contents would be merged into one job and upset the counts below.
    for (const std::string& name : names) _root.add_photo(name, hue += 70);
    // u8path reads the string as UTF-8 whatever the platform's narrow encoding is. The copy has
    // the same bytes as the first photograph under another name, so five files stand for four
    // contents.
    fs::copy_file(_root.input() / fs::u8path(names[0]), _root.input() / fs::u8path("가족 사진_사본.png"));

    const BatchOutcome run = _root.run_batch();
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(lines_starting(run.out, "batch: "),
              std::vector<std::string>{"batch: total=4 success=4 failed=0 stopped=0 not_run=0"});
    EXPECT_EQ(lines_starting(run.err, "left out of this run: "),
              std::vector<std::string>{"left out of this run: same content as 가족 사진.png"})
        << "the copy is named with the photograph that runs in its place\n"
        << run.err;
    EXPECT_EQ(_root.jobs().size(), names.size()) << "two names with one content make one job";
    std::set<std::string> expected_results;
    for (const std::string& name : names)
        expected_results.insert(fs::u8path(name).stem().string() + "_result.png");
    EXPECT_EQ(result_names(_root.output()), expected_results);
    // The four photographs that ran have been moved away; the copy was left out of the run and so
    // stays where it was.
    EXPECT_EQ(names_in(_root.input()), std::set<std::string>{"가족 사진_사본.png"});
}

TEST_F(FaultsE2eTest, HostileDownloadsAndPagesEndWithTheirCodesWithoutAHang) {
    struct Case {
        const char* scenario;
        const char* line;  ///< what the photograph's batch line holds
    };
    // The first four scenarios have to fail under a code of their own. The last one has to
    // succeed, which shows that dialogs opened by the page do not hold up the run.
    const Case cases[] = {
        {"truncated_download", " FAILED DOWNLOADED_FILE_INVALID "},
        {"non_image_download", " FAILED DOWNLOADED_FILE_INVALID "},
        {"lost_download", " FAILED FINAL_DOWNLOAD_EVENT_TIMEOUT "},
        {"deaf_share", " FAILED SHARE_MODAL_NOT_FOUND "},
        {"page_dialogs", " SUCCESS "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const RuntimeRoot root;
        root.configure(chat_url(c.scenario));
        root.add_photo("a.png", 33);
        const BatchOutcome run = root.run_batch();
        EXPECT_TRUE(contains(photo_line(run.out, "a.png"), c.line)) << run.out << run.err;
        // The comparison goes through string_view because == on two const char pointers would
        // compare addresses, not text. The flag then sets the expected exit code, the number of
        // results and the folder in which the photograph must be found.
        const bool succeeds = std::string_view(c.line) == " SUCCESS ";
        EXPECT_EQ(run.exit_code, succeeds ? 0 : 3);
        EXPECT_EQ(result_names(root.output()).size(), succeeds ? 1U : 0U);
        EXPECT_EQ(names_in(succeeds ? root.completed() : root.input()), std::set<std::string>{"a.png"});
        EXPECT_EQ(leftovers(root), std::vector<std::string>{});
        // Stricter than leftovers(): here a name of any kind fails the check, not just one with an
        // unfinished suffix.
        EXPECT_EQ(names_in(root.path() / "runtime" / "downloads"), std::set<std::string>{})
            << "a refused download goes with its diagnostic folder";
        expect_left_clean(root);
    }
}

TEST_F(FaultsE2eTest, EachPhotoMeetsItsOwnFaultsWhateverThePageDidToTheTabBefore) {
    struct Case {
        const char* scenario;
        const char* first;  ///< what the first photograph's batch line holds
    };
    const Case cases[] = {
        // Every send also opens a pop-up tab, which the browser makes its current page.
        {"second_tab", " SUCCESS "},
        // The first download is never answered: its tab hangs on the pending request and
        // answers no call any more.
        {"lost_download_once", " FAILED FINAL_DOWNLOAD_EVENT_TIMEOUT "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // A simulator of its own: a once-only fault happens once per simulator.
        test::SimProcess sim;
        const RuntimeRoot root;
        root.configure(sim.url("?scenario=" + std::string(c.scenario)));
        root.add_photo("a.png", 130);
        root.add_photo("b.png", 260);
        root.add_photo("c.png", 320);
        const BatchOutcome run = root.run_batch();
        EXPECT_TRUE(contains(photo_line(run.out, "a.png"), c.first)) << run.out << run.err;
        // In both cases the photographs after the first must succeed, so neither an extra tab nor
        // a hung one may be carried over into the next turn.
        for (const char* later : {"b.png", "c.png"})
            EXPECT_TRUE(contains(photo_line(run.out, later), " SUCCESS ")) << later << "\n"
                                                                           << run.out << run.err;
        // The diagnostic folder of the failed photograph is its own, and it holds what the
        // hung tab still gave within the reads' bounds: at least the report.
        const fs::path errors = root.path() / "logs" / "errors";
        int reports = 0;
        // When nothing failed the folder may not exist, and the iterator would throw. An empty
        // folder gives zero reports, which is what the second_tab case expects.
        if (!fs::exists(errors)) fs::create_directories(errors);
        for (const auto& entry : fs::recursive_directory_iterator(errors)) {
            if (entry.path().filename() != "error.json") continue;
            ++reports;
            std::ifstream report(entry.path());
            // A report without the field reads as an empty string and fails the comparison, where
            // at() would throw and end the test.
            EXPECT_EQ(json::parse(report).value("source_name", ""), "a.png") << entry.path();
        }
        EXPECT_EQ(reports, std::string_view(c.first) == " SUCCESS " ? 0 : 1);
        expect_left_clean(root);
    }
}

/// The browser ends by `strike` while the photograph is generated: the photograph stops under
/// `code` (the browser's end needs the user) with nothing half-done, the batch opens a working
/// browser on the same profile and the photograph then succeeds on its own job.
void FaultsE2eTest::expect_browser_end_stops_photo(const std::string& code,
                                                   const std::function<void(const RuntimeRoot&)>& strike) {
    const RuntimeRoot root;
    _sim->reset();  // the run's first photo is the one whose first generation never ends
    root.configure(chat_url("hang_first_photo_once"));
    root.add_photo("a.png", 50);
    const auto batch = root.start_batch();
    // The status is polled from the database while the batch runs. Striking before GENERATING
    // would hit the launch or the upload and could end under another code.
    ASSERT_TRUE(eventually([&] {
        const auto jobs = root.jobs();
        return !jobs.empty() && jobs[0].status == JobStatus::GENERATING;
    })) << batch->finish().err;
    strike(root);
    const BatchOutcome run = batch->finish();
    // Both counts are exactly one: the photograph is reported as stopped and later as succeeded,
    // each under the number [1/1]. The exit code is 0 because the last outcome counts, not the
    // first try.
    EXPECT_EQ(lines_starting(run.out, "[1/1] a.png STOPPED " + code + " ").size(), 1U) << run.out;
    EXPECT_EQ(lines_starting(run.out, "[1/1] a.png SUCCESS ").size(), 1U) << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(contains(log_text(root), "[BATCH_BROWSER_REOPEN] code=" + code + " source_path=a.png"));
    EXPECT_EQ(leftovers(root), std::vector<std::string>{});
    EXPECT_EQ(names_in(root.completed()), std::set<std::string>{"a.png"});
    const std::vector<JobRecord> jobs = root.jobs();
    ASSERT_EQ(jobs.size(), 1U) << "the photograph kept its job";
    EXPECT_EQ(jobs[0].status, JobStatus::SUCCESS);
    // A successful job row shows only the end. The job's events still hold the stop, which proves
    // that the same job went through both tries.
    const std::vector<std::string> events = root.event_types(jobs[0].id);
    EXPECT_NE(std::find(events.begin(), events.end(), "STOP_REQUIRED"), events.end())
        << "the first try stopped under the browser's end";
    expect_left_clean(root);
}

TEST_F(FaultsE2eTest, TheBrowserEndingDuringGenerationStopsThatPhotoAndTheReopenedBrowserRunsIt) {
    struct Case {
        const char* fault;
        const char* code;
        std::function<void(const RuntimeRoot&)> strike;
    };
    // Killing the main process ends the whole browser. Killing just the renderers leaves the main
    // process running while its pages are dead, and that has to be told apart by its own code.
    const Case cases[] = {
        {"browser killed", "BROWSER_CLOSED",
         [](const RuntimeRoot& root) { ::kill(root.browser_main_process(), SIGKILL); }},
        {"renderer crashed", "BROWSER_CRASH",
         [](const RuntimeRoot& root) {
             for (const int pid : root.browser_processes("--type=renderer")) ::kill(pid, SIGKILL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        expect_browser_end_stops_photo(c.code, c.strike);
    }
}

TEST_F(FaultsE2eTest, ABrowserKilledMidBatchIsReopenedOnceAndNoUntriedPhotoIsMarked) {
    struct Case {
        const char* name;
        const char* scenario;
        int kills;  ///< of the browser while a.png is generated: its first try, then its retry
        int exit_code;
        const char* summary;
        std::set<std::string> left_in_input;
    };
    // With one kill, the retry of a.png succeeds and all three photographs complete. With two,
    // a.png ends as stopped and the batch gives up: stopped=1 and not_run=2 make up the total of
    // 3, and all three files remain in the input folder.
    const Case cases[] = {
        {"killed once, the retry succeeds",
         "hang_first_photo_once",
         1,
         0,
         "batch: total=3 success=3 failed=0 stopped=0 not_run=0",
         {}},
        {"killed again in the retry",
         "endless_generation",
         2,
         3,
         "batch: total=3 success=0 failed=0 stopped=1 not_run=2",
         {"a.png", "b.png", "c.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SimProcess::Options options;
        options.generation_ms = 1200;
        options.upload_ms = 200;
        // The scenario that hangs the first photograph does so once per simulator, so each case
        // starts its own instead of sharing _sim.
        const test::SimProcess sim(options);
        const RuntimeRoot root;
        root.configure(sim.url("?scenario=" + std::string(c.scenario)));
        root.add_photo("a.png", 15);
        root.add_photo("b.png", 135);
        root.add_photo("c.png", 255);
        const auto batch = root.start_batch();
        const auto job_of_a = [&](JobStatus status) {
            return eventually([&] {
                const auto jobs = root.jobs();
                return !jobs.empty() && jobs[0].source_name == "a.png" && jobs[0].status == status;
            });
        };
        // Waiting for STOPPED before the next round matters: otherwise the second round could
        // still read GENERATING from the first try and look for a browser that is already dead.
        // The loop variable hides the function of the same name, hence the leading "::" on the
        // call.
        for (int kill = 0; kill < c.kills; ++kill) {
            ASSERT_TRUE(job_of_a(JobStatus::GENERATING)) << batch->finish().out;
            ::kill(root.browser_main_process(), SIGKILL);
            ASSERT_TRUE(job_of_a(JobStatus::STOPPED)) << batch->finish().out;
        }
        const BatchOutcome run = batch->finish();
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        const std::vector<std::string> summary = lines_starting(run.out, "batch: ");
        EXPECT_EQ(summary, std::vector<std::string>{c.summary}) << run.out;
        EXPECT_TRUE(contains(run.out, "[1/3] a.png STOPPED BROWSER_CLOSED ")) << run.out;
        EXPECT_EQ(names_in(root.input()), c.left_in_input);
        // Only photographs that were tried have a job; none of them is failed.
        for (const JobRecord& job : root.jobs()) {
            EXPECT_NE(job.status, JobStatus::FAILED) << job.source_name;
            if (job.source_name != "a.png") {
                EXPECT_EQ(job.status, JobStatus::SUCCESS) << job.source_name;
            }
        }
        // With one kill each of the three photographs has a job; with two only a.png has, since
        // the others never had a turn.
        EXPECT_EQ(root.jobs().size(), c.kills == 1 ? 3U : 1U);
        EXPECT_EQ(lines_starting(run.out, "[2/3] b.png ").size(), c.kills == 1 ? 1U : 0U) << run.out;
        EXPECT_EQ(leftovers(root), std::vector<std::string>{});
        EXPECT_TRUE(root.browser_gone());
    }
}

// Closing every tab from a second debugging connection ends the browser without a signal, yet it
// must lead to the same code as a killed process.
TEST_F(FaultsE2eTest, TheWindowClosedDuringGenerationStopsThatPhotoAndTheReopenedBrowserRunsIt) {
    expect_browser_end_stops_photo("BROWSER_CLOSED", [](const RuntimeRoot& root) {
        // As the user's click on the window's close button: every tab of the window closes.
        const auto browser =
            cdp::connect_over_cdp("http://127.0.0.1:" + std::to_string(devtools_port(root.profile_dir())));
        for (const auto& context : browser->contexts()) {
            for (const auto& page : context->pages()) page->close();
        }
        browser->disconnect();
    });
}

TEST_F(FaultsE2eTest, TheProgramKilledDuringTheDownloadLeavesAStoppedJobAndOneResultLater) {
    // In this scenario the download never arrives, which holds the job in DOWNLOADING long enough
    // for the kill to land there.
    _root.configure(chat_url("lost_download"));
    _root.add_photo("a.png", 70);
    const auto batch = _root.start_batch({"--verbose"});
    ASSERT_TRUE(batch->wait_for_output("[GENERATION_HEARTBEAT]")) << batch->finish().err;
    ASSERT_TRUE(eventually([&] {
        const auto jobs = _root.jobs();
        return !jobs.empty() && jobs[0].status == JobStatus::DOWNLOADING;
    }));
    // SIGKILL cannot be caught, so the program gets no chance to tidy up or to close its browser.
    // The browser is a process of its own and is ended separately before the next run uses the
    // profile.
    batch->signal(SIGKILL);
    batch->finish();
    ASSERT_TRUE(_root.kill_browser());

    // The next run gets the normal scenario so that it can finish; a second job or a second result
    // would show that it did not take up the interrupted one.
    _root.configure(chat_url());
    const BatchOutcome next = _root.run_batch();
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    const std::vector<JobRecord> jobs = _root.jobs();
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].status, JobStatus::SUCCESS);
    EXPECT_EQ(result_names(_root.output()), std::set<std::string>{"a_result.png"});
    EXPECT_EQ(leftovers(_root), std::vector<std::string>{});
}

/// Whether a job's status says its photograph is still being worked on.
bool in_progress(const JobRecord& job) {
    return std::find(IN_PROGRESS_STATUSES.begin(), IN_PROGRESS_STATUSES.end(), job.status) !=
           IN_PROGRESS_STATUSES.end();
}

TEST_F(FaultsE2eTest, ARunAfterAnInterruptedFinishOnlyFinishesItAndLeavesOneResult) {
    // Each case goes through the same steps: prepare the root, start a run, interrupt its finish
    // with strike, then run again with second_arguments. Whatever the interruption was, the second
    // run must end with one job, one result and the photograph moved.
    struct Case {
        const char* fault;
        const char* scenario;
        /// Before the first run.
        std::function<void(const RuntimeRoot&)> prepare;
        /// While the first run goes on; false when it killed the program.
        std::function<bool(const RuntimeRoot&, BatchProcess&)> strike;
        const char* first_line;  ///< what the first run's line holds (when it was not killed)
        QStringList second_arguments;
        bool needs_folder_permissions = false;
    };
    const auto nothing = [](const RuntimeRoot&) {};
    const Case cases[] = {
        {"killed once the result is in place",
         "close_ignored",
         nothing,
         [](const RuntimeRoot& root, BatchProcess& batch) {
             // The share dialog's close button does nothing: after the file is in place the
             // program spends seconds on closing it before the job could be completed.
             EXPECT_TRUE(eventually([&] { return result_names(root.output()).size() == 1; }, 120));
             // The outcome of this short wait is deliberately not checked. The kill follows
             // whether or not the result path has reached the database, and the second run has to
             // cope with either state.
             eventually(
                 [&] {
                     const auto jobs = root.jobs();
                     return !jobs.empty() && jobs[0].result_path.has_value();
                 },
                 1);
             batch.signal(SIGKILL);
             batch.finish();
             EXPECT_TRUE(root.kill_browser());
             return false;
         },
         nullptr,
         {}},
        {"the source move refused, then a retry of the failed",
         "normal",
         [](const RuntimeRoot& root) {
             fs::create_directories(root.completed());
             // Read and execute let the folder be listed and entered, but without write permission
             // nothing can be moved into it.
             fs::permissions(root.completed(), fs::perms::owner_read | fs::perms::owner_exec);
         },
         [](const RuntimeRoot& root, BatchProcess& batch) {
             EXPECT_TRUE(batch.wait_for_output("[1/1] a.png ", 240));
             // Write permission comes back only after the photograph's line is out, so the first
             // run meets the refusal and the retry does not.
             fs::permissions(root.completed(), fs::perms::owner_all);
             return true;
         },
         " FAILED SOURCE_MOVE_FAILED ",
         {"--retry-failed"},
         true},
        {"the database locked from the download until the photograph's end was shown",
         "normal",
         nothing,
         [](const RuntimeRoot& root, BatchProcess& batch) {
             // The lock is taken once the row says DOWNLOADING, so the end of the photograph
             // cannot be stored while it is held. The check after the run that the row is no
             // longer in progress therefore shows that the end was written after the lock was
             // released.
             EXPECT_TRUE(eventually(
                 [&] {
                     const auto jobs = root.jobs();
                     return !jobs.empty() && jobs[0].status == JobStatus::DOWNLOADING;
                 },
                 120));
             // Another program holds a write transaction for longer than the busy time-out.
             sqlite::Connection other(root.database_file());
             other.execute("BEGIN IMMEDIATE");
             EXPECT_TRUE(batch.wait_for_output("[1/1] a.png ", 240));
             other.execute("ROLLBACK");
             return true;
         },
         " FAILED DATABASE_LOCKED ",
         {"--retry-failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
#if defined(_WIN32)
        const bool permissions_hold = false;  // folder permissions are POSIX's
#else
        const bool permissions_hold = ::geteuid() != 0;  // root ignores them
#endif
        // Skips this one case rather than the whole test, so the other two still run where folder
        // permissions have no effect.
        if (c.needs_folder_permissions && !permissions_hold) continue;
        const RuntimeRoot root;
        root.configure(chat_url(c.scenario));
        root.add_photo("a.png", 150);
        c.prepare(root);
        const auto batch = root.start_batch({"--verbose"});
        ASSERT_TRUE(batch->wait_for_output("[GENERATION_HEARTBEAT]")) << batch->finish().err;
        if (c.strike(root, *batch)) {
            const BatchOutcome first = batch->finish();
            EXPECT_TRUE(contains(photo_line(first.out, "a.png"), c.first_line)) << first.out << first.err;
            // What standard output reported as ended is no running row, even after the lock.
            ASSERT_EQ(root.jobs().size(), 1U);
            EXPECT_FALSE(in_progress(root.jobs()[0])) << to_string(root.jobs()[0].status);
            // At most one, not exactly one: depending on the interruption the result may or may
            // not have been saved by now. saved_first records which it was.
            EXPECT_LE(result_names(root.output()).size(), 1U) << "a result is saved once";
            EXPECT_EQ(names_in(root.input()), std::set<std::string>{"a.png"});
        }

        const bool saved_first = result_names(root.output()).size() == 1;
        // The simulator is shared and keeps the prompts of earlier cases, so the count is taken
        // between the two runs and compared, not checked against a fixed number.
        const std::size_t prompts_before = _sim->state().at("prompts").size();
        root.configure(chat_url());
        const BatchOutcome second = root.run_batch(c.second_arguments);
        EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
        EXPECT_EQ(result_names(root.output()), std::set<std::string>{"a_result.png"}) << "exactly one result";
        EXPECT_EQ(names_in(root.completed()), std::set<std::string>{"a.png"});
        EXPECT_EQ(names_in(root.input()), std::set<std::string>{});
        const std::vector<JobRecord> jobs = root.jobs();
        ASSERT_EQ(jobs.size(), 1U);
        EXPECT_EQ(jobs[0].status, JobStatus::SUCCESS);
        EXPECT_EQ(jobs[0].result_path, (root.output() / "a_result.png").string());
        // Both runs worked on the one job, so it counts two attempts; a new job made by the second
        // run would start its own count.
        EXPECT_EQ(jobs[0].attempt_count, 2);
        if (saved_first) {
            // The second run only finished what was left: it sent the page nothing.
            EXPECT_EQ(_sim->state().at("prompts").size(), prompts_before);
        }
        EXPECT_EQ(leftovers(root), std::vector<std::string>{});
        expect_left_clean(root);
    }
}

TEST_F(FaultsE2eTest, APhotoReplacedDuringItsGenerationStaysForAJobOfItsOwn) {
    _root.configure(chat_url());
    // This is the hash of the content that gets sent. It is taken before the batch starts, because
    // the file of that name is replaced later on.
    const std::string sent = calculate_sha256(_root.add_photo("a.png", 210));
    const auto batch = _root.start_batch({"--verbose"});
    ASSERT_TRUE(batch->wait_for_output("[GENERATION_HEARTBEAT]")) << batch->finish().err;
    const fs::path other = _root.add_photo_to(_root.path() / "elsewhere", "a.png", 20);
    fs::rename(other, _root.input() / "a.png");
    const std::string replaced = calculate_sha256(_root.input() / "a.png");
    const BatchOutcome run = batch->finish();

    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    EXPECT_TRUE(contains(photo_line(run.out, "a.png"), " FAILED SOURCE_CHANGED ")) << run.out;
    // The result belongs to the content that was sent and is kept with its job, although the job
    // fails. The file now in the input folder is another photograph and must not be moved as if it
    // had been processed.
    EXPECT_EQ(result_names(_root.output()), std::set<std::string>{"a_result.png"}) << "the result stays";
    EXPECT_EQ(names_in(_root.completed()), std::set<std::string>{}) << "the new content was never sent";
    EXPECT_EQ(calculate_sha256(_root.input() / "a.png"), replaced);
    ASSERT_EQ(_root.jobs().size(), 1U);
    const JobRecord sent_job = _root.jobs()[0];
    EXPECT_EQ(sent_job.source_hash, sent);
    EXPECT_EQ(sent_job.status, JobStatus::FAILED);
    EXPECT_EQ(sent_job.error_code, "SOURCE_CHANGED");
    EXPECT_EQ(sent_job.result_path, (_root.output() / "a_result.png").string());

    // The next scan finds new content: a job of its own, and a result of its own.
    const BatchOutcome next = _root.run_batch();
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    const std::vector<JobRecord> jobs = _root.jobs();
    ASSERT_EQ(jobs.size(), 2U);
    // The new content's job is expected second in the list, after the failed one; the first job is
    // not reused although the file name is the same.
    EXPECT_EQ(jobs[1].source_hash, replaced);
    EXPECT_EQ(jobs[1].status, JobStatus::SUCCESS);
    EXPECT_EQ(result_names(_root.output()).size(), 2U);
    EXPECT_EQ(calculate_sha256(_root.completed() / "a.png"), replaced);
}

TEST_F(FaultsE2eTest, AFullOutputFolderStopsThePhotoAsDiskFullWithNothingHalfWritten) {
    std::string why;
    const std::optional<fs::path> small_disk = test_support::small_disk(why);
    if (!small_disk) GTEST_SKIP() << why;
    // With 0 bytes free there is no room for any data. With 24 * 1024 = 24576 bytes a write can
    // begin and run out of space part of the way, which could leave a fragment behind. Both must
    // end in the same code.
    const struct {
        const char* name;
        std::uintmax_t keep_free;
    } cases[] = {{"filled to its last byte", 0}, {"a few kilobytes left", 24 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RuntimeRoot root;
        // The small disk is shared by the cases, so the folder takes the name of the case's root
        // to keep them apart.
        const fs::path output = *small_disk / fs::path(root.path()).filename();
        fs::create_directories(output);
        test_support::fill_file_system(output / "filler.bin", c.keep_free);
        root.configure(chat_url(), {{"output_dir", output.string()}});
        const std::string content = calculate_sha256(root.add_photo("a.png", 90));
        const BatchOutcome run = root.run_batch();
        EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
        EXPECT_TRUE(contains(photo_line(run.out, "a.png"), " STOPPED DISK_FULL ")) << run.out;
        // The configured output folder is not root.output(), where leftovers() looks, so this
        // exact comparison is what rules out a partial result on the small disk.
        EXPECT_EQ(result_names(output), std::set<std::string>{"filler.bin"});
        EXPECT_EQ(calculate_sha256(root.input() / "a.png"), content);
        EXPECT_EQ(leftovers(root), std::vector<std::string>{});
        // Removing the folder also removes the filler. Without that the second case would start on
        // a full disk and could not have its few kilobytes free.
        fs::remove_all(output);
        expect_left_clean(root);
    }
}

}  // namespace
}  // namespace morvane::e2e
