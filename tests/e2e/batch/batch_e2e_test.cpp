// `morvane --batch` from input to output: results, records, failures, retry and a stop.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "browser/sim/sim_process.h"
#include "e2e/support/batch_harness.h"
#include "file_queue/file_queue.h"
#include "report/batch_report.h"

namespace morvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixture gives a test one runtime folder and a way to pick the simulator's scenario. A test
// points the folder at a simulator, adds photographs, runs the batch as a process, and judges it
// by exit code, output lines, folders and job records. Tests that loop over cases make a
// RuntimeRoot per case instead, because jobs and photographs left by one case would change what
// the next run finds.
class BatchE2eTest : public ::testing::Test {
  protected:
    // googletest calls TearDown even when an ASSERT ended the test early, and before _root is
    // destroyed, so a leftover browser is reported after a failed run too. It looks at _root
    // alone: a test with roots of its own has to check those itself.
    void TearDown() override { EXPECT_TRUE(_root.browser_gone()) << "a browser was left running"; }

    static test::SimProcess::Options scenario(const std::string& name) {
        test::SimProcess::Options options;
        options.scenario = name;
        return options;
    }

    // Built anew for every test, since googletest makes a fresh fixture object each time. Within
    // one test it is kept across runs, so jobs and moved photographs carry over from run to run;
    // the retry-like and redo steps depend on that.
    RuntimeRoot _root;
};

// Five files go in but only four contents, as the last is a copy of b.png. That is why the lines,
// the summary and the job records below count four.
TEST_F(BatchE2eTest, AFolderOfPhotosEndsAsResultsTheSimulatorServedWithTheirRecords) {
    test::SimProcess sim;
    _root.configure(sim.base_url());
    _root.add_photo("a.png", 0);
    _root.add_photo("b.png", 90);
    _root.add_photo("c.png", 180);
    _root.add_photo("d.png", 270);
    fs::copy_file(_root.input() / "b.png", _root.input() / "e_same_as_b.png");

    const BatchOutcome run = _root.run_batch();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::vector<std::string> photo_lines;
    for (const std::string& line : lines_starting(run.out, "[")) {
        // Keeps lines such as "[1/4] a.png ..." and drops bracketed ones whose second character is
        // no digit. The size check comes first because a lone "[" has no second character, and the
        // cast is needed because isdigit is undefined for negative char values.
        if (line.size() > 1 && std::isdigit(static_cast<unsigned char>(line[1]))) photo_lines.push_back(line);
    }
    ASSERT_EQ(photo_lines.size(), 4U) << run.out;
    EXPECT_TRUE(
        photo_lines[0].starts_with("[1/4] a.png SUCCESS " + (_root.output() / "a_result.png").string()))
        << photo_lines[0];
    EXPECT_EQ(lines_starting(run.out, "batch: "),
              std::vector<std::string>{"batch: total=4 success=4 failed=0 stopped=0 not_run=0"});

    // Each result is byte for byte what the simulator generated for its photo.
    std::set<std::string> served;
    // The state is held in a local so that the images the loop walks over stay alive and belong to
    // one snapshot.
    const json state = sim.state();
    for (const json& image : state["images"]) served.insert(image["sha256"].get<std::string>());
    EXPECT_EQ(result_names(_root.output()),
              (std::set<std::string>{"a_result.png", "b_result.png", "c_result.png", "d_result.png"}));
    // Hashes are compared as sets, so the order of the photographs does not matter. Equality fails
    // both for a saved file the simulator never generated and for a generated image that was never
    // saved.
    std::set<std::string> saved;
    for (const std::string& name : result_names(_root.output()))
        saved.insert(calculate_sha256(_root.output() / name));
    EXPECT_EQ(saved, served);

    // The batch's report lies beside the results, and its line names it.
    const std::vector<std::string> reports = lines_starting(run.err, "report: ");
    ASSERT_EQ(reports.size(), 1U) << run.out;
    // "report: " is eight characters long, so substr(8) leaves just the path, which is then read
    // as UTF-8.
    const fs::path page = fs::u8path(reports[0].substr(8));
    EXPECT_EQ(page.parent_path(), _root.output() / "reports");
    EXPECT_TRUE(page.filename().string().starts_with("batch_")) << page;
    // The folder must hold exactly two files with one stem: a page with the stem batch_x needs
    // batch_x.csv beside it, and nothing else may lie there.
    EXPECT_EQ(names_in(_root.output() / "reports"),
              (std::set<std::string>{page.filename().string(), page.stem().string() + ".csv"}));

    // The duplicate is the same photograph: it was run once, under the first name.
    EXPECT_EQ(names_in(_root.completed()), (std::set<std::string>{"a.png", "b.png", "c.png", "d.png"}));
    EXPECT_EQ(names_in(_root.input()), std::set<std::string>{"e_same_as_b.png"});
    EXPECT_TRUE(names_in(_root.path() / "runtime" / "downloads").empty());

    const std::vector<JobRecord> records = _root.jobs();
    ASSERT_EQ(records.size(), 4U);
    // The order of this list is part of the test: it is compared element by element with what each
    // job recorded.
    const std::vector<std::string> worker_events = {"VALIDATION_STARTED",
                                                    "VALIDATION_COMPLETED",
                                                    "UPLOAD_STARTED",
                                                    "UPLOAD_COMPLETED",
                                                    "PROMPT_ENTERED",
                                                    "MESSAGE_SENT",
                                                    "USER_MESSAGE_CONFIRMED",
                                                    "ASSISTANT_RESPONSE_CREATED",
                                                    "IMAGE_STABLE",
                                                    "IMAGE_DETECTED",
                                                    "JOB_SUCCESS"};
    for (const JobRecord& job : records) {
        SCOPED_TRACE(job.source_name);
        EXPECT_EQ(job.status, JobStatus::SUCCESS);
        ASSERT_TRUE(job.result_path);
        EXPECT_EQ(fs::path(*job.result_path).parent_path(), _root.output());
        EXPECT_FALSE(job.error_code);
        EXPECT_EQ(job.attempt_count, 1);
        EXPECT_TRUE(job.started_at) << "the start of the photograph's attempt";
        const std::vector<std::string> types = _root.event_types(job.id);
        std::vector<std::string> own;
        // Other event types are filtered out, but copy_if keeps the order of the rest and any
        // repeats. The comparison therefore proves both the sequence and that each of the eleven
        // types occurs once; a second UPLOAD_STARTED would make twelve entries and fail.
        std::copy_if(types.begin(), types.end(), std::back_inserter(own), [&](const std::string& type) {
            return std::find(worker_events.begin(), worker_events.end(), type) != worker_events.end();
        });
        EXPECT_EQ(own, worker_events);
        const auto detected = std::find(types.begin(), types.end(), "IMAGE_DETECTED");
        // IMAGE_DETECTED itself and the later JOB_SUCCESS already make a distance of 2, so only a
        // further event after the detection brings it above that. Were the detection missing, find
        // would return end and the distance would be 0.
        EXPECT_GT(std::distance(detected, types.end()), 2)
            << "the download's own events follow the detection";
    }
}

/// The report page of a run, from its "report: " line.
std::string report_page(const BatchOutcome& run) {
    // Anything but exactly one report line gives an empty string, as does a page that cannot be
    // opened, so callers must check for empty before they search the text. An absent thumbnail
    // would otherwise prove nothing.
    const std::vector<std::string> reports = lines_starting(run.err, "report: ");
    if (reports.size() != 1) return {};
    std::ifstream in(fs::u8path(reports[0].substr(8)), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two situations share one folder: first a name clash in the completed folder, then a success that
// stayed in the input. The second part needs three configurations in turn, with moving on, off and
// on again.
TEST_F(BatchE2eTest, ASourceIsWhereItsMoveReallyPutItAndASuccessLeftInTheInputIsMovedByTheNextScan) {
    test::SimProcess sim;
    // An older photograph of the same name already lies in the completed folder.
    _root.configure(sim.base_url());
    // The older photograph must be in place before the run, so that the name a.png is taken when
    // the source is moved and the move has to settle on a_001.png.
    const fs::path older = _root.add_photo_to(_root.completed(), "a.png", 10);
    _root.add_photo("a.png", 200);
    const BatchOutcome first = _root.run_batch();
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const fs::path moved = _root.completed() / "a_001.png";
    ASSERT_TRUE(fs::is_regular_file(moved));
    // The report shows the photograph that ran, not the older one under its first name.
    const std::string page = report_page(first);
    ASSERT_FALSE(page.empty()) << first.err;
    // The page embeds its thumbnails as Base64 text, so the test builds the same text from each
    // file and searches for it. This works only because the two photographs differ in content;
    // equal ones would give equal thumbnails.
    EXPECT_NE(page.find(thumbnail_jpeg(moved).toBase64().toStdString()), std::string::npos);
    EXPECT_EQ(page.find(thumbnail_jpeg(older).toBase64().toStdString()), std::string::npos);

    // A success whose source was never moved (the program ended between the two) is moved by
    // the next scan, and not made again.
    _root.configure(sim.base_url(), {{"move_source_after_success", false}});
    _root.add_photo("b.png", 100);
    const BatchOutcome kept = _root.run_batch();
    ASSERT_EQ(kept.exit_code, 0) << kept.out << kept.err;
    ASSERT_EQ(names_in(_root.input()), std::set<std::string>{"b.png"});
    // Counted after the run that made b.png and before the one that only moves it, so an unchanged
    // count afterwards shows that the last run sent no prompt.
    const std::size_t prompts = sim.state().at("prompts").size();
    _root.configure(sim.base_url());
    const BatchOutcome next = _root.run_batch();
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_EQ(names_in(_root.input()), std::set<std::string>{});
    EXPECT_EQ(names_in(_root.completed()), (std::set<std::string>{"a.png", "a_001.png", "b.png"}));
    EXPECT_EQ(sim.state().at("prompts").size(), prompts) << "nothing is generated again";
    // One job for the a.png that ran and one for b.png. The older photograph, which was placed
    // straight into the completed folder, never got a job.
    ASSERT_EQ(_root.jobs().size(), 2U);
    for (const JobRecord& job : _root.jobs()) EXPECT_EQ(job.status, JobStatus::SUCCESS) << job.source_name;
}

// Each case takes one photograph through three runs: a failing one, a plain one that must skip it,
// and a retry that must finish it. The folder and its job stay the same throughout while the
// simulator is exchanged.
TEST_F(BatchE2eTest, AFailedOrRefusedPhotoExitsThreeAndOnlyARetryOfTheFailedSendsItAgain) {
    const struct {
        const char* scenario;
        const char* line;  ///< the photograph's batch line, after its number
        JobStatus job;
        const char* summary;
    } cases[] = {
        {"upload_error", "a.png FAILED TIMEOUT ", JobStatus::FAILED,
         "batch: total=1 success=0 failed=1 stopped=0 not_run=0"},
        // The service's refusal stops its job, yet counts with the failed, as it is retried with them.
        {"policy_refusal", "a.png STOPPED POLICY_REFUSAL ", JobStatus::STOPPED,
         "batch: total=1 success=0 failed=1 stopped=0 not_run=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const RuntimeRoot root;
        root.add_photo("a.png", 30);
        {
            // The failing simulator lives only in this block. The normal one that follows starts
            // with no uploads of its own, which is what lets the plain run be checked for having
            // sent nothing.
            test::SimProcess failing(scenario(c.scenario));
            root.configure(failing.base_url());
            const BatchOutcome run = root.run_batch();
            EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
            // The case's text ends in a space on purpose: "TIMEOUT " matches that error code as a
            // whole word, not a longer code that merely begins with it.
            EXPECT_EQ(lines_starting(run.out, std::string("[1/1] ") + c.line).size(), 1U) << run.out;
            EXPECT_EQ(lines_starting(run.out, "batch: "), std::vector<std::string>{c.summary});
            const std::vector<JobRecord> records = root.jobs();
            ASSERT_EQ(records.size(), 1U);
            EXPECT_EQ(records[0].status, c.job);
            EXPECT_EQ(records[0].attempt_count, 1);
            EXPECT_TRUE(records[0].started_at);
            EXPECT_EQ(names_in(root.input()), std::set<std::string>{"a.png"});
            EXPECT_TRUE(result_names(root.output()).empty());
        }
        test::SimProcess normal;
        root.configure(normal.base_url());
        // A plain run leaves the photograph for the retry.
        const BatchOutcome plain = root.run_batch();
        EXPECT_EQ(plain.exit_code, 0) << plain.out << plain.err;
        EXPECT_EQ(lines_starting(plain.out, "batch: "),
                  std::vector<std::string>{"batch: total=0 success=0 failed=0 stopped=0 not_run=0"});
        EXPECT_TRUE(normal.state().at("uploads").empty()) << "nothing was sent";

        // The option picks up both cases, the job that is FAILED and the one that is STOPPED by a
        // refusal. It continues the existing job, so attempt_count goes from 1 to 2 and no second
        // record appears.
        const BatchOutcome retry = root.run_batch({"--retry-failed"});
        EXPECT_EQ(retry.exit_code, 0) << retry.out << retry.err;
        EXPECT_EQ(lines_starting(retry.out, "batch: "),
                  std::vector<std::string>{"batch: total=1 success=1 failed=0 stopped=0 not_run=0"});
        const std::vector<JobRecord> records = root.jobs();
        ASSERT_EQ(records.size(), 1U) << "the photograph kept its job";
        EXPECT_EQ(records[0].status, JobStatus::SUCCESS);
        EXPECT_EQ(records[0].attempt_count, 2) << "the first attempt and its retry";
        EXPECT_TRUE(records[0].started_at);
        EXPECT_EQ(names_in(root.completed()), std::set<std::string>{"a.png"});
        // TearDown checks only the fixture's own folder, so the browser of this case's folder is
        // checked here.
        EXPECT_TRUE(root.browser_gone());
    }
}

TEST_F(BatchE2eTest, ATerminationSignalDuringGenerationStopsThePhotoAndClosesTheBrowser) {
    // The generation in this scenario never ends by itself, so only the signal can finish the run.
    // One simulator serves both signals, while each signal gets a fresh folder.
    test::SimProcess sim(scenario("endless_generation"));
    // SIGHUP: the terminal the batch was started from has closed.
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const RuntimeRoot root;
        root.configure(sim.base_url());
        root.add_photo("a.png", 60);
        root.add_photo("b.png", 120);
        const auto batch = root.start_batch({"--verbose"});
        // The heartbeat shows that generation is under way. A signal sent without waiting for it
        // could arrive during start-up or upload, where the run need not have a job to stop yet.
        ASSERT_TRUE(batch->wait_for_output("[GENERATION_HEARTBEAT]", 120)) << batch->finish().err;
        batch->signal(signal_number);
        const BatchOutcome run = batch->finish(60);
        // Both signals lead to the same exit code, so a caller learns from 130 that the batch was
        // stopped, but not by which signal.
        EXPECT_EQ(run.exit_code, 130) << run.out << run.err;
        EXPECT_EQ(lines_starting(run.out, "[1/2] a.png STOPPED USER_CANCELLED ").size(), 1U) << run.out;
        // The photograph in progress counts as stopped and the one behind it as not_run: 1 + 1 =
        // 2. A photograph that was not run has no job, hence the single record below.
        EXPECT_EQ(lines_starting(run.out, "batch: "),
                  std::vector<std::string>{"batch: total=2 success=0 failed=0 stopped=1 not_run=1"});
        const std::vector<JobRecord> records = root.jobs();
        ASSERT_EQ(records.size(), 1U) << "nothing started after the stop";
        EXPECT_EQ(records[0].status, JobStatus::STOPPED);
        EXPECT_EQ(records[0].error_code, "USER_CANCELLED");
        EXPECT_EQ(names_in(root.input()), (std::set<std::string>{"a.png", "b.png"}));
        EXPECT_TRUE(root.browser_gone());
    }
}

TEST_F(BatchE2eTest, APipeGetsOnlyPhotoLinesAndTheSummaryWithControlCharactersOfNamesEscaped) {
    test::SimProcess sim;
    _root.configure(sim.base_url());
    // A name that would forge a summary line, and one that would colour the terminal.
    const std::string forging = "a\nbatch: total=9 success=9 failed=0 stopped=0\n.png";
    // A hexadecimal escape swallows every hex digit that follows it. Here "[" and "." end the
    // escapes; when changing the name, do not put a digit or a letter from a to f directly after
    // one.
    const std::string colouring = "b\x1b[31mred\x1b[0m\x07.png";
    _root.add_photo(forging, 20);
    _root.add_photo(colouring, 140);
    const BatchOutcome run = _root.run_batch();
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const std::string* text : {&run.out, &run.err}) {
        for (const char c : *text) {
            // Without the conversion, bytes of UTF-8 text could be negative where char is signed
            // and would fail the test. Line breaks are the only value below 0x20 let through, so a
            // raw escape (0x1b) or bell (0x07) is reported, and so is a tab.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 || c == '\n') << "a raw control character " << int(byte) << " in\n"
                                                   << *text;
        }
    }
    // Had the line breaks in the first name been printed raw, its "batch: total=9" part would
    // begin a line of its own and show up here as a second entry.
    EXPECT_EQ(lines_starting(run.out, "batch: "),
              (std::vector<std::string>{"batch: total=2 success=2 failed=0 stopped=0 not_run=0"}));
    const std::vector<std::string> photo_lines = lines_starting(run.out, "[");
    // The expected texts below contain a backslash followed by a letter, two printed characters,
    // where the file name has one control character.
    ASSERT_EQ(photo_lines.size(), 2U) << run.out;
    EXPECT_TRUE(
        photo_lines[0].starts_with("[1/2] a\\nbatch: total=9 success=9 failed=0 stopped=0\\n.png SUCCESS "))
        << photo_lines[0];
    EXPECT_TRUE(photo_lines[1].starts_with("[2/2] b\\x1b[31mred\\x1b[0m\\x07.png SUCCESS "))
        << photo_lines[1];
    // Standard output is no terminal here: nothing but the photograph lines and the summary.
    std::istringstream lines(run.out);
    int printed = 0;
    for (std::string line; std::getline(lines, line); ++printed) {
        EXPECT_TRUE(line.starts_with("[") || line.starts_with("batch: ")) << line;
    }
    // Two photograph lines and one summary make three at most.
    EXPECT_LE(printed, 3) << run.out;
    // Escaping concerns printing only: on disk the photographs keep their names with the raw
    // control characters.
    EXPECT_EQ(names_in(_root.completed()), (std::set<std::string>{forging, colouring}));
}

TEST_F(BatchE2eTest, SigtermDuringAUsageLimitWaitEndsItAtOnceWithThePhotographStopped) {
    test::SimProcess sim(scenario("usage_limit_until_clock"));
    _root.configure(sim.base_url());
    _root.add_photo("a.png", 60);
    _root.add_photo("b.png", 120);
    const auto batch = _root.start_batch({"--wait-on-usage-limit"});
    // The signal may only be sent once this line is out, since the test is about ending the wait
    // itself and not the generation before it.
    ASSERT_TRUE(batch->wait_for_output("[1/2] a.png USAGE_LIMIT_REACHED waiting until ", 120))
        << batch->finish().err;
    batch->signal(SIGTERM);
    const BatchOutcome run = batch->finish(60);
    EXPECT_EQ(run.exit_code, 130) << run.out << run.err;
    // The job keeps the limit as its reason. A signal during generation gives USER_CANCELLED
    // instead, although both runs exit with 130.
    EXPECT_EQ(lines_starting(run.out, "[1/2] a.png STOPPED USAGE_LIMIT_REACHED ").size(), 1U) << run.out;
    EXPECT_EQ(lines_starting(run.out, "batch: "),
              std::vector<std::string>{"batch: total=2 success=0 failed=0 stopped=1 not_run=1"});
    EXPECT_EQ(lines_starting(run.err, "report: ").size(), 1U) << run.err;
    const std::vector<JobRecord> records = _root.jobs();
    ASSERT_EQ(records.size(), 1U) << "nothing started after the stop";
    EXPECT_EQ(records[0].status, JobStatus::STOPPED);
    EXPECT_EQ(records[0].error_code, "USAGE_LIMIT_REACHED");
    EXPECT_EQ(names_in(_root.input()), (std::set<std::string>{"a.png", "b.png"}));
    // The single prompt is the one that met the limit. Neither a repeat of a.png nor b.png was
    // sent after the signal.
    EXPECT_EQ(sim.state().at("prompts").size(), 1U);
}

TEST_F(BatchE2eTest, ALoginThatIsNotConfirmedIsNamedAndExitsFour) {
    test::SimProcess sim(scenario("logged_out"));
    _root.configure(sim.base_url());
    _root.add_photo("a.png", 200);
    const BatchOutcome run = _root.run_batch();
    EXPECT_EQ(run.exit_code, 4) << run.out << run.err;
    // The search is for any line beginning with LOGIN_, so a second or different login status
    // would fail the comparison as well.
    EXPECT_EQ(lines_starting(run.out, "LOGIN_"), std::vector<std::string>{"LOGIN_REQUIRED"});
    // The run ends before a job is created for the photograph, which also stays in the input
    // folder.
    EXPECT_TRUE(_root.jobs().empty());
    EXPECT_EQ(names_in(_root.input()), std::set<std::string>{"a.png"});
}

TEST_F(BatchE2eTest, WaitingOnTheUsageLimitPrintsWhenItGoesOnAndThenThatPhotographSucceeds) {
    test::SimProcess sim(scenario("usage_limit_lifts_in_seconds"));
    _root.configure(sim.base_url(), {{"usage_limit_resume_margin_seconds", 1}});
    _root.add_photo("a.png", 40);
    _root.add_photo("b.png", 220);

    const BatchOutcome run = _root.run_batch({"--wait-on-usage-limit"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::vector<std::string> waiting =
        lines_starting(run.out, "[1/2] a.png USAGE_LIMIT_REACHED waiting until ");
    // Exactly one wait is expected, and its line ends in the count "(1/3)". A photograph that ran
    // into the limit a second time would print another waiting line and fail here.
    ASSERT_EQ(waiting.size(), 1U) << run.out;
    EXPECT_TRUE(waiting[0].ends_with(" (1/3)")) << waiting[0];
    EXPECT_EQ(lines_starting(run.out, "[1/2] a.png SUCCESS ").size(), 1U)
        << "the same number once more: " << run.out;
    EXPECT_EQ(lines_starting(run.out, "[2/2] b.png SUCCESS ").size(), 1U) << run.out;
    // The photograph that waited is counted once, as a success, although it printed two lines
    // under number 1.
    EXPECT_EQ(lines_starting(run.out, "batch: "),
              std::vector<std::string>{"batch: total=2 success=2 failed=0 stopped=0 not_run=0"});
    EXPECT_EQ(result_names(_root.output()), (std::set<std::string>{"a_result.png", "b_result.png"}));

    // Without the option a limit ends the photograph as before.
    test::SimProcess fresh(scenario("usage_limit_lifts_in_seconds"));
    // The same folder is configured again without the extra setting and against a new simulator in
    // which the limit applies afresh. Only c.png is left to run, which makes its number 1/1.
    _root.configure(fresh.base_url());
    _root.add_photo("c.png", 300);
    const BatchOutcome plain = _root.run_batch();
    EXPECT_EQ(plain.exit_code, 3) << plain.out << plain.err;
    EXPECT_EQ(lines_starting(plain.out, "[1/1] c.png STOPPED USAGE_LIMIT_REACHED ").size(), 1U) << plain.out;
    EXPECT_TRUE(lines_starting(plain.out, "[1/1] c.png USAGE_LIMIT_REACHED waiting").empty());
}

TEST_F(BatchE2eTest, ALimitThatLiftsLaterThanTheLongestWaitIsNotWaitedForAndSaysWhy) {
    test::SimProcess sim(scenario("usage_limit_lifts_in_seconds"));
    // No wait is short enough: the four seconds the notice names are beyond it.
    _root.configure(sim.base_url(), {{"usage_limit_max_wait_hours", 0}});
    _root.add_photo("a.png", 40);
    _root.add_photo("b.png", 220);

    const BatchOutcome run = _root.run_batch({"--wait-on-usage-limit"});
    // The summary is the same as after a signal during a wait, but the exit code differs: 3 for a
    // limit that ended the batch, 130 for a stop from outside.
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    EXPECT_TRUE(lines_starting(run.out, "[1/2] a.png USAGE_LIMIT_REACHED waiting").empty()) << run.out;
    EXPECT_EQ(lines_starting(run.out, "[1/2] a.png STOPPED USAGE_LIMIT_REACHED ").size(), 1U) << run.out;
    EXPECT_EQ(lines_starting(run.out, "batch: "),
              std::vector<std::string>{"batch: total=2 success=0 failed=0 stopped=1 not_run=1"});
    // The prefix stops just before the time at which the limit lifts, because that differs from
    // run to run. The fixed words after it are searched for separately below.
    const std::vector<std::string> why =
        lines_starting(run.err, "error: USAGE_LIMIT_REACHED: 사용 한도가 풀리는 때(");
    ASSERT_EQ(why.size(), 1U) << run.err;
    EXPECT_NE(why[0].find("최대 대기시간 0시간보다 오래 기다려야 해서 일괄 작업을 멈췄습니다."),
              std::string::npos)
        << why[0];
    EXPECT_EQ(sim.state().at("prompts").size(), 1U) << "nothing more is sent to a limit that stays";
    EXPECT_EQ(names_in(_root.input()), (std::set<std::string>{"a.png", "b.png"}));
}

TEST_F(BatchE2eTest, AFileStillBeingCopiedIsLeftOutWithALineAndRunsOnceItHasArrived) {
    test::SimProcess sim;
    _root.configure(sim.base_url());
    _root.add_photo("a.png", 100);
    _root.add_photo("c.png", 220);
    // The unnamed stream is destroyed at the end of the statement, so the file is already closed,
    // with zero bytes, when the batch scans the folder.
    std::ofstream(_root.input() / "b.png");  // created, its bytes not written yet
    const BatchOutcome run = _root.run_batch();
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(lines_starting(run.err, "left out of this run: "),
              std::vector<std::string>{"left out of this run: Image file is empty: b.png"})
        << run.err;
    // A file that is left out is not part of the total: three files lie in the input, yet total=2,
    // and not_run stays 0.
    EXPECT_EQ(lines_starting(run.out, "batch: "),
              std::vector<std::string>{"batch: total=2 success=2 failed=0 stopped=0 not_run=0"});
    EXPECT_EQ(names_in(_root.completed()), (std::set<std::string>{"a.png", "c.png"}));
    EXPECT_EQ(names_in(_root.input()), std::set<std::string>{"b.png"});

    // Writes a whole photograph under the same name. The next run takes it without a retry option,
    // so being left out earlier did not mark it as failed.
    _root.add_photo("b.png", 160);
    const BatchOutcome next = _root.run_batch();
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_EQ(lines_starting(next.out, "[1/1] b.png SUCCESS ").size(), 1U) << next.out;
    EXPECT_EQ(names_in(_root.completed()), (std::set<std::string>{"a.png", "b.png", "c.png"}));
}

TEST_F(BatchE2eTest, NothingToRunSaysSoInTheSummaryAndExitsZeroWithoutABrowser) {
    const struct {
        const char* situation;
        // Fills the folder for one situation. It gets the root as an argument because each root is
        // created only inside the loop below.
        std::function<void(const RuntimeRoot&)> prepare;
        QStringList arguments;
        std::vector<std::string> left_out;
    } cases[] = {
        {"an empty input folder",
         [](const RuntimeRoot& root) { fs::create_directories(root.input()); },
         {},
         {}},
        {"no input folder yet", [](const RuntimeRoot&) {}, {}, {}},
        {"only a file still being copied",
         [](const RuntimeRoot& root) {
             fs::create_directories(root.input());
             std::ofstream(root.input() / "b.png");
         },
         {},
         {"left out of this run: Image file is empty: b.png"}},
        {"a retry of the failed when none failed",
         [](const RuntimeRoot& root) { root.add_photo("a.png", 40); },
         {"--retry-failed"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        const RuntimeRoot root;
        // A browser that cannot start: none may be needed.
        root.configure("http://127.0.0.1:9/",
                       {{"browser_type", "chrome"},
                        {"browser_executable_path", (root.path() / "no-such-browser").string()}});
        c.prepare(root);
        const BatchOutcome run = root.run_batch(c.arguments);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        // The whole of standard output is compared, so the summary must be there even with nothing
        // to do, and no other line may join it.
        EXPECT_EQ(run.out, "batch: total=0 success=0 failed=0 stopped=0 not_run=0\n");
        EXPECT_EQ(lines_starting(run.err, "left out of this run: "), c.left_out) << run.err;
        // With the unusable browser configured above, exit code 0 already suggests that none was
        // started; the absence of a "browser: " line confirms it.
        EXPECT_EQ(lines_starting(run.err, "browser: "), std::vector<std::string>{}) << run.err;
        EXPECT_TRUE(root.jobs().empty());
    }
}

TEST_F(BatchE2eTest, AStartPageThatCannotBeReachedExitsOneWithALineNamingItsAddress) {
    // A port held by a socket that never listens, so it refuses every connection (and no
    // other program can take it meanwhile), and one whose listener never answers.
    const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(closed, 0);
    // Zeroing the structure leaves the port at 0, which asks the system to choose a free one when
    // the socket is bound. getsockname then writes the chosen port back into the same structure.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    ASSERT_EQ(::bind(closed, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const quint16 closed_port = ntohs(bound.sin_port);
    // Connections to this server are accepted by the system while it listens, but the test never
    // writes a reply. The browser therefore connects and waits, unlike with the closed port, where
    // it is refused.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const struct {
        quint16 port;
        std::string happened;
    } cases[] = {
        {closed_port, "ERR_CONNECTION_REFUSED"},
        {silent.serverPort(), "no answer within 5 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.happened);
        const RuntimeRoot root;
        const std::string address = "http://127.0.0.1:" + std::to_string(c.port) + "/";
        // The 5 here is the same 5 as in the expected "no answer within 5 s"; change both
        // together. The query is added so that its absence from the error line can be checked.
        root.configure(address + "?scenario=normal", {{"upload_timeout_seconds", 5}});
        root.add_photo("a.png", 250);
        const BatchOutcome run = root.run_batch();
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        // Standard error must be exactly one line, so the text found below can only come from that
        // line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(address), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.happened), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("?scenario"), std::string::npos) << "the address is named without its query";
        EXPECT_EQ(run.out, "") << "no login status: the page never showed";
        EXPECT_TRUE(root.jobs().empty());
        EXPECT_EQ(names_in(root.input()), std::set<std::string>{"a.png"});
        EXPECT_TRUE(root.browser_gone());
    }
    ::close(closed);
}

/// The prompt texts the simulator received, by the SHA-256 of the photograph sent with each.
std::multimap<std::string, std::string> prompts_by_photo(const json& state) {
    // Uploads and prompts are linked by upload id: the first loop maps each id to its photograph's
    // hash, and the second files every prompt under the hashes of its uploads. If upload u1 has
    // hash H, a prompt listing u1 is filed under H.
    std::map<std::string, std::string> photo_of_upload;
    for (const json& upload : state.at("uploads"))
        photo_of_upload[upload.at("id").get<std::string>()] = upload.at("sha256").get<std::string>();
    std::multimap<std::string, std::string> prompts;
    for (const json& prompt : state.at("prompts")) {
        // A prompt with two uploads is filed under both, and one without uploads does not appear
        // at all. The result therefore counts photographs sent, not prompts.
        for (const json& id : prompt.at("uploads"))
            prompts.emplace(photo_of_upload[id.get<std::string>()], prompt.at("text").get<std::string>());
    }
    return prompts;
}

std::string file_text(const fs::path& file) {
    // Binary mode keeps the bytes as they are, so results can be compared exactly. A file that
    // cannot be opened yields an empty string, not an error.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One folder and one simulator go through a first run, two redos and two refused redos. The counts
// build on one another, so an added run or photograph changes the numbers expected further down.
TEST_F(BatchE2eTest, APhotoWithItsOwnPromptFileIsSentThatPromptAndARedoMakesItAgainKeepingTheResult) {
    test::SimProcess sim;
    _root.configure(sim.base_url());
    std::string own_prompt = "시장 사진 전용 명령문: 간판 글씨는 그대로 두세요.";
    // The photographs are identified by content hash from here on, because their file names change
    // when they are moved and numbered while the hash does not.
    const std::string street = calculate_sha256(_root.add_photo("a.png", 20));
    const std::string market = calculate_sha256(_root.add_photo("b_market.png", 200));
    // As an editor saves it, with a line break at the end; the file is sent as it is.
    own_prompt += "\n";
    std::ofstream(_root.input() / "b_market.txt", std::ios::binary) << own_prompt;

    const BatchOutcome first = _root.run_batch();
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    std::multimap<std::string, std::string> prompts = prompts_by_photo(sim.state());
    ASSERT_EQ(prompts.count(market), 1U);
    EXPECT_EQ(prompts.find(market)->second, own_prompt);
    ASSERT_EQ(prompts.count(street), 1U);
    EXPECT_NE(prompts.find(street)->second.find("얼굴"), std::string::npos) << "the batch prompt";
    EXPECT_EQ(names_in(_root.completed()), (std::set<std::string>{"a.png", "b_market.png", "b_market.txt"}));
    const std::string first_result = file_text(_root.output() / "b_market_result.png");

    // The redo: the photograph and its prompt come back, the result is kept aside, one new upload.
    const BatchOutcome redo = _root.run_batch({"--redo", "b_market.png"});
    ASSERT_EQ(redo.exit_code, 0) << redo.out << redo.err;
    EXPECT_EQ(lines_starting(redo.out, "batch: "),
              std::vector<std::string>{"batch: total=1 success=1 failed=0 stopped=0 not_run=0"});
    EXPECT_EQ(file_text(_root.output() / "previous" / "b_market_result.png"), first_result);
    EXPECT_TRUE(fs::exists(_root.output() / "b_market_result.png"));
    prompts = prompts_by_photo(sim.state());
    EXPECT_EQ(prompts.count(market), 2U) << "one new upload of the photograph";
    EXPECT_EQ(prompts.count(street), 1U);
    // Both the first prompt and the redo's must be the photograph's own, which shows that its text
    // file came back together with it.
    for (auto [it, end] = prompts.equal_range(market); it != end; ++it) EXPECT_EQ(it->second, own_prompt);
    EXPECT_EQ(names_in(_root.completed()), (std::set<std::string>{"a.png", "b_market.png", "b_market.txt"}));
    const auto job_of = [&](const std::string& name) {
        // The first job with the name is returned, so the lookup is clear only while one
        // photograph bears it. A missing job is reported with ADD_FAILURE and an empty record,
        // since a fatal ASSERT cannot be used in a function that returns a value.
        for (const JobRecord& job : _root.jobs())
            if (job.source_name == name) return job;
        ADD_FAILURE() << "no job of " << name;
        return JobRecord{};
    };
    const JobRecord redone = job_of("b_market.png");
    EXPECT_EQ(redone.status, JobStatus::SUCCESS);
    EXPECT_EQ(redone.attempt_count, 2) << "the attempts counted on";
    const std::vector<std::string> events = _root.event_types(redone.id);
    EXPECT_EQ(std::count(events.begin(), events.end(), "REDO_REQUESTED"), 1);
    // The redo adds to the job's existing events instead of replacing them: one success from the
    // first run and one from the redo.
    EXPECT_EQ(std::count(events.begin(), events.end(), "JOB_SUCCESS"), 2);

    // A second redo while another photograph has taken the name in input: numbered names.
    _root.add_photo("b_market.png", 300);
    const BatchOutcome again = _root.run_batch({"--redo", "b_market.png"});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    // The total is 2 because the run takes the redone photograph and the newcomer waiting in the
    // input.
    EXPECT_EQ(lines_starting(again.out, "batch: "),
              std::vector<std::string>{"batch: total=2 success=2 failed=0 stopped=0 not_run=0"});
    EXPECT_EQ(names_in(_root.output() / "previous"),
              (std::set<std::string>{"b_market_result.png", "b_market_result_001.png"}));
    EXPECT_EQ(prompts_by_photo(sim.state()).count(market), 3U);
    const std::vector<JobRecord> jobs = _root.jobs();
    ASSERT_EQ(jobs.size(), 3U) << "the newcomer has a job of its own";
    // The redone photograph is still the second job, now with a third attempt, while the newcomer
    // is third in the list with its first.
    EXPECT_EQ(jobs[1].id, redone.id);
    EXPECT_EQ(jobs[1].attempt_count, 3);
    EXPECT_EQ(jobs[2].attempt_count, 1);
    // The newcomer keeps b_market.png. The redone photograph comes back under the number 001, and
    // its prompt file takes the same number, so the two still belong together by name.
    EXPECT_EQ(names_in(_root.completed()),
              (std::set<std::string>{"a.png", "b_market.png", "b_market_001.png", "b_market_001.txt"}));

    // An unknown name, or a photograph that is gone: one line, exit 2, nothing changed.
    fs::remove(_root.completed() / "a.png");
    const std::vector<JobRecord> before = _root.jobs();
    const std::set<std::string> output_before = names_in(_root.output());
    // The first name has no job at all; the second has a successful job, but its photograph was
    // just removed from the completed folder.
    for (const char* name : {"nothing.png", "a.png"}) {
        SCOPED_TRACE(name);
        const BatchOutcome refused = _root.run_batch({"--redo", name});
        EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
        EXPECT_EQ(lines_starting(refused.err, "error: ").size(), 1U) << refused.err;
        EXPECT_EQ(lines_starting(refused.err, "error: ")[0].find(std::string("error: --redo ") + name), 0U);
        // Whole records are compared, so a refused redo may not raise an attempt count or change a
        // status either.
        EXPECT_EQ(_root.jobs(), before);
        EXPECT_EQ(names_in(_root.output()), output_before);
    }
    // Five in all: one for a.png, three for the market photograph and one for the newcomer.
    EXPECT_EQ(prompts_by_photo(sim.state()).size(), 5U) << "nothing more was sent";
}

}  // namespace
}  // namespace morvane::e2e
