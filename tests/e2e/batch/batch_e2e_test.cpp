// `morvane --batch` from input to output: results, records, failures, retry and a stop.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "browser/sim/sim_process.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "file_queue/file_queue.h"
#include "support/simulator_config.h"
#include "support/test_support.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// What one run of the program printed and how it ended.
struct BatchOutcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class BatchE2eTest : public ::testing::Test {
  protected:
    BatchE2eTest() { test_support::ensure_application(); }

    void SetUp() override { ASSERT_TRUE(_root.isValid()); }

    void TearDown() override { EXPECT_TRUE(browser_gone()) << "a browser was left running"; }

    fs::path root() const { return _root.path().toStdString(); }
    fs::path input() const { return root() / "input"; }
    fs::path output() const { return root() / "output"; }
    fs::path completed() const { return root() / "completed"; }

    /// Distinct photographs, each with its own colour.
    void add_photo(const std::string& name, int hue) const {
        fs::create_directories(input());
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(hue, 200, 220));
        ASSERT_TRUE(image.save(QString::fromStdString((input() / name).string())));
    }

    /// A config.json aimed at `sim` with short poll intervals; folders in the runtime root.
    void configure(const test::SimProcess& sim) const {
        AppConfig config;
        test_support::use_simulator(config, sim.base_url());
        config.save(root() / "config.json");
    }

    QStringList arguments(const QStringList& extra = {}) const {
        return QStringList{"--runtime-root", QString::fromStdString(root().string()), "--batch"} + extra;
    }

    static test::SimProcess::Options scenario(const std::string& name) {
        test::SimProcess::Options options;
        options.scenario = name;
        return options;
    }

    static QString program() { return QString(MORVANE_BINARY_DIR) + "/bin/morvane"; }

    BatchOutcome run_batch(const QStringList& extra = {}) const {
        QProcess process;
        process.start(program(), arguments(extra));
        EXPECT_TRUE(process.waitForFinished(5 * 60 * 1000));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    std::vector<JobRecord> jobs() const { return Database(root() / "data" / "morvane.db").list_jobs(); }

    /// The event types of one job, in the order they were written.
    std::vector<std::string> event_types(std::int64_t job_id) const {
        sqlite::Connection connection(root() / "data" / "morvane.db");
        sqlite::Statement query(connection, "SELECT event_type FROM events WHERE job_id = ? ORDER BY id");
        query.bind(1, job_id);
        std::vector<std::string> types;
        while (query.step()) types.push_back(query.text("event_type"));
        return types;
    }

    /// Names of the files in `folder` (none when it does not exist).
    static std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) names.insert(entry.path().filename().string());
        }
        return names;
    }

    /// Whether a browser process with a profile inside this runtime root exists.
    bool browser_running() const {
        const std::string profile = "--user-data-dir=" + root().string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find(profile) != std::string::npos) return true;
        }
        return false;
    }

    /// Whether every process of the browser has ended; its helpers may outlive the
    /// program by a moment.
    bool browser_gone() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (browser_running()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            test_support::pump_events(100);
        }
        return true;
    }

    static std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(prefix)) lines.push_back(line);
        }
        return lines;
    }

  private:
    QTemporaryDir _root;
};

TEST_F(BatchE2eTest, AFolderOfPhotosEndsAsResultsTheSimulatorServedWithTheirRecords) {
    test::SimProcess sim;
    configure(sim);
    add_photo("a.png", 0);
    add_photo("b.png", 90);
    add_photo("c.png", 180);
    add_photo("d.png", 270);
    fs::copy_file(input() / "b.png", input() / "e_same_as_b.png");

    const BatchOutcome run = run_batch();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::vector<std::string> photo_lines;
    for (const std::string& line : lines_starting(run.out, "[")) {
        if (line.size() > 1 && std::isdigit(static_cast<unsigned char>(line[1]))) photo_lines.push_back(line);
    }
    ASSERT_EQ(photo_lines.size(), 4U) << run.out;
    EXPECT_TRUE(photo_lines[0].starts_with("[1/4] a.png SUCCESS " + (output() / "a_result.png").string()))
        << photo_lines[0];
    EXPECT_EQ(lines_starting(run.out, "batch: "),
              std::vector<std::string>{"batch: total=4 success=4 failed=0 stopped=0"});

    // Each result is byte for byte what the simulator generated for its photo.
    std::set<std::string> served;
    const json state = sim.state();
    for (const json& image : state["images"]) served.insert(image["sha256"].get<std::string>());
    EXPECT_EQ(names_in(output()),
              (std::set<std::string>{"a_result.png", "b_result.png", "c_result.png", "d_result.png"}));
    std::set<std::string> saved;
    for (const std::string& name : names_in(output())) saved.insert(calculate_sha256(output() / name));
    EXPECT_EQ(saved, served);

    // The duplicate is the same photograph: it was run once, under the first name.
    EXPECT_EQ(names_in(completed()), (std::set<std::string>{"a.png", "b.png", "c.png", "d.png"}));
    EXPECT_EQ(names_in(input()), std::set<std::string>{"e_same_as_b.png"});
    EXPECT_TRUE(names_in(root() / "runtime" / "downloads").empty());

    const std::vector<JobRecord> records = jobs();
    ASSERT_EQ(records.size(), 4U);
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
        EXPECT_EQ(fs::path(*job.result_path).parent_path(), output());
        EXPECT_FALSE(job.error_code);
        const std::vector<std::string> types = event_types(job.id);
        std::vector<std::string> own;
        std::copy_if(types.begin(), types.end(), std::back_inserter(own), [&](const std::string& type) {
            return std::find(worker_events.begin(), worker_events.end(), type) != worker_events.end();
        });
        EXPECT_EQ(own, worker_events);
        const auto detected = std::find(types.begin(), types.end(), "IMAGE_DETECTED");
        EXPECT_GT(std::distance(detected, types.end()), 2)
            << "the download's own events follow the detection";
    }
}

TEST_F(BatchE2eTest, AFailedPhotoExitsThreeAndARetryOfTheFailedSucceeds) {
    add_photo("a.png", 30);
    {
        test::SimProcess failing(scenario("upload_error"));
        configure(failing);
        const BatchOutcome run = run_batch();
        EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
        EXPECT_EQ(lines_starting(run.out, "[1/1] a.png FAILED TIMEOUT ").size(), 1U) << run.out;
        EXPECT_EQ(lines_starting(run.out, "batch: "),
                  std::vector<std::string>{"batch: total=1 success=0 failed=1 stopped=0"});
        const std::vector<JobRecord> records = jobs();
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].status, JobStatus::FAILED);
        EXPECT_EQ(records[0].error_code, "TIMEOUT");
        EXPECT_EQ(names_in(input()), std::set<std::string>{"a.png"});
        EXPECT_TRUE(names_in(output()).empty());
    }
    test::SimProcess normal;
    configure(normal);
    // A plain run leaves the failed photograph for the retry.
    const BatchOutcome plain = run_batch();
    EXPECT_EQ(plain.exit_code, 0) << plain.out << plain.err;
    EXPECT_EQ(lines_starting(plain.out, "batch: "),
              std::vector<std::string>{"batch: total=0 success=0 failed=0 stopped=0"});

    const BatchOutcome retry = run_batch({"--retry-failed"});
    EXPECT_EQ(retry.exit_code, 0) << retry.out << retry.err;
    EXPECT_EQ(lines_starting(retry.out, "batch: "),
              std::vector<std::string>{"batch: total=1 success=1 failed=0 stopped=0"});
    const std::vector<JobRecord> records = jobs();
    ASSERT_EQ(records.size(), 1U) << "the photograph kept its job";
    EXPECT_EQ(records[0].status, JobStatus::SUCCESS);
    EXPECT_EQ(names_in(completed()), std::set<std::string>{"a.png"});
}

TEST_F(BatchE2eTest, SigtermDuringGenerationStopsThePhotoAndClosesTheBrowser) {
    test::SimProcess sim(scenario("endless_generation"));
    configure(sim);
    add_photo("a.png", 60);
    add_photo("b.png", 120);
    QProcess process;
    process.start(program(), arguments());
    ASSERT_TRUE(process.waitForStarted());
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (out.find("[GENERATION_HEARTBEAT]") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput().toStdString();
    }
    ASSERT_NE(out.find("[GENERATION_HEARTBEAT]"), std::string::npos) << out;
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));
    out += process.readAllStandardOutput().toStdString();
    EXPECT_EQ(process.exitCode(), 130) << out << process.readAllStandardError().toStdString();
    EXPECT_EQ(lines_starting(out, "[1/2] a.png STOPPED USER_CANCELLED ").size(), 1U) << out;
    EXPECT_EQ(lines_starting(out, "batch: "),
              std::vector<std::string>{"batch: total=2 success=0 failed=0 stopped=1"});
    const std::vector<JobRecord> records = jobs();
    ASSERT_EQ(records.size(), 1U) << "nothing started after the stop";
    EXPECT_EQ(records[0].status, JobStatus::STOPPED);
    EXPECT_EQ(records[0].error_code, "USER_CANCELLED");
    EXPECT_EQ(names_in(input()), (std::set<std::string>{"a.png", "b.png"}));
    EXPECT_TRUE(browser_gone());
}

TEST_F(BatchE2eTest, ALoginThatIsNotConfirmedIsNamedAndExitsFour) {
    test::SimProcess sim(scenario("logged_out"));
    configure(sim);
    add_photo("a.png", 200);
    const BatchOutcome run = run_batch();
    EXPECT_EQ(run.exit_code, 4) << run.out << run.err;
    EXPECT_EQ(lines_starting(run.out, "LOGIN_"), std::vector<std::string>{"LOGIN_REQUIRED"});
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(names_in(input()), std::set<std::string>{"a.png"});
}

}  // namespace
}  // namespace morvane
