/*
 * Gives a test a worker thread with a temporary root of its own and turns what the worker
 * announces into strings the test can wait for. config_for lays the folders out under that root,
 * start_worker builds the worker with its recorder, and run_command sends a request and blocks
 * until the matching done event is recorded. The recorder's list is the link between both sides,
 * so a command is judged by what was added after it was sent. start_worker has to come before any
 * use of worker or recorder, which are null until then.
 */
#pragma once
// A worker on a temporary runtime root, driving the test Chromium against the simulator.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "browser/sim/sim_process.h"
#include "config/app_config.h"
#include "database/database.h"
#include "support/simulator_config.h"
#include "support/test_support.h"
#include "support/worker_recorder.h"
#include "worker/browser_worker.h"

namespace morvane::testing {

/// How the worker's browser is started.
enum class BrowserMode { EXTERNAL, DRIVER };

inline const char* mode_name(BrowserMode mode) {
    return mode == BrowserMode::EXTERNAL ? "external" : "driver";
}

class WorkerTest : public ::testing::Test {
  protected:
    WorkerTest() { test_support::ensure_application(); }

    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a root that
    // could not be created.
    void SetUp() override { ASSERT_TRUE(_root.isValid()); }

    void TearDown() override {
        // The worker is null when a test ended before start_worker, and no longer running when the
        // test shut it down itself. Otherwise the thread has to be joined here, before the members
        // it works with are destroyed.
        if (worker && worker->isRunning()) {
            worker->shutdown();
            worker->wait();
        }
    }

    std::filesystem::path root() const { return _root.path().toStdString(); }

    AppConfig config_for(BrowserMode mode, const std::string& chat_url) const {
        AppConfig config;
        config.input_dir = root() / "input";
        config.output_dir = root() / "output";
        config.completed_dir = root() / "completed";
        config.failed_dir = root() / "failed";
        config.browser_profile_dir = root() / "browser_profile";
        config.runtime_download_directory = root() / "runtime" / "downloads";
        test_support::use_simulator(config, chat_url);
        if (mode == BrowserMode::EXTERNAL) {
            // Set after use_simulator, so these two values are the ones that stand.
            config.browser_type = "chrome";
            config.browser_executable_path = test_support::chromium_executable().string();
        }
        config.ensure_directories();
        return config;
    }

    /// Builds and starts the worker with its recorder.
    void start_worker(const AppConfig& config) {
        worker = std::make_unique<BrowserWorker>(config, root());
        // The recorder is attached before the thread starts, so the first events cannot slip past
        // it.
        recorder = std::make_unique<test_support::WorkerRecorder>(*worker);
        worker->start();
    }

    /// Queues a command through `request` and waits until the worker has handled it.
    bool run_command(const std::function<void()>& request, const std::string& command) {
        // Taken before the request, so an earlier done event of the same command cannot end the
        // wait. With 9 events recorded, the search begins at index 9.
        const std::size_t from = recorder->events().size();
        request();
        return recorder->wait_until([&] { return !finished(command, from).empty(); });
    }

    /// The "done:COMMAND:outcome" event at or after `from`, or empty.
    std::string finished(const std::string& command, std::size_t from = 0) const {
        const auto& events = recorder->events();
        for (std::size_t i = from; i < events.size(); ++i) {
            // The colon after the command belongs to the match: "TEST" does not find
            // "done:TEST_SINGLE:SUCCESS", while a command without an outcome still gives the
            // non-empty "done:CLOSE:".
            if (events[i].starts_with("done:" + command + ":")) return events[i];
        }
        return {};
    }

    /// A photograph of its own colour in the input folder.
    std::filesystem::path photo(const std::string& name, int hue = 140) const {
        std::filesystem::create_directories(root() / "input");
        QImage image(320, 240, QImage::Format_RGB32);
        // One colour fills the whole image, so the hue alone decides the content. Photos that must
        // count as different need different hues.
        image.fill(QColor::fromHsv(hue, 160, 200));
        const std::filesystem::path path = root() / "input" / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
        return path;
    }

    std::vector<JobRecord> jobs() const { return Database(root() / "data" / "morvane.db").list_jobs(); }

    /// Runs one photograph to its end; false when the worker never finished it.
    bool test_single(const std::filesystem::path& path) {
        // True only means that the photograph came to an end. That end may be a failure, which the
        // caller reads from the recorder.
        const std::size_t from = recorder->events().size();
        worker->test_single_image(QString::fromStdString(path.string()), QStringLiteral("prompt"));
        return recorder->wait_until([&] { return !finished("TEST_SINGLE", from).empty(); });
    }

    std::filesystem::path profile_dir(BrowserMode mode) const {
        // Must name the same folder the worker uses for the mode, because tests look for the lock
        // file there.
        return root() / "browser_profile" / (mode == BrowserMode::EXTERNAL ? "chrome" : "chromium");
    }

    /// The browser's main process: the one with our profile and no --type switch.
    std::optional<pid_t> browser_pid() const {
        // The root is enough as a prefix for the profile folders of both modes, and being a fresh
        // temporary path it keeps other Chromium instances out.
        const std::string profile = root().string();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            // Process folders in /proc have purely numeric names; the other entries are passed
            // over.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            // Arguments are separated by zero bytes, so the text is searched as a std::string and
            // not as a C string. A process that ends during the scan yields empty text and does
            // not match.
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::string cmdline = text.str();
            if (cmdline.find("--user-data-dir=" + profile) != std::string::npos &&
                cmdline.find("--type=") == std::string::npos) {
                return static_cast<pid_t>(std::stol(name));
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<BrowserWorker> worker;
    std::unique_ptr<test_support::WorkerRecorder> recorder;

  private:
    // Declared last and therefore destroyed first, which removes the folder. The worker's thread
    // has to have ended in TearDown by then.
    QTemporaryDir _root;
};

}  // namespace morvane::testing
