#pragma once
// A run over a real input folder, driven through the worker's signals in their order.

#include <gtest/gtest.h>

#include <QDate>
#include <QTemporaryDir>
#include <QTimeZone>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "worker/batch_run.h"

namespace morvane::batch_test {

namespace fs = std::filesystem;

inline const QDateTime ENDED = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());

/// The worker's record of a photograph's end.
inline PhotographEnd ended(const std::string& name, const QString& status, const QString& code = {},
                           const QString& line = {}) {
    PhotographEnd end;
    end.source_name = QString::fromStdString(name);
    end.status = status;
    end.code = code;
    end.error_line = line;
    if (status == QLatin1String("SUCCESS")) end.result_path = "/out/" + end.source_name + "_result.png";
    end.attempt_count = 1;
    end.started = ENDED.addSecs(-60);
    end.ended = ENDED;
    end.seconds = 60;
    return end;
}

// A usage limit met mid-batch: the reply's words say when it lifts.
inline void worker_meets_limit(BatchRun& run, const std::string& name, const QString& notice) {
    run.on_test_started(QString::fromStdString(name));
    run.on_current_file_changed(QString::fromStdString(name));
    const QString line = QStringLiteral("USAGE_LIMIT_REACHED: Usage limit detected");
    run.on_error(line);
    PhotographEnd end = ended(name, "STOPPED", "USAGE_LIMIT_REACHED", line);
    end.page_notice = notice;
    run.on_photograph_ended(end);
}

/// A run over its own input folder, with what it asked the worker for.
class BatchScene {
  public:
    BatchScene() {
        ::test_support::ensure_application();
        EXPECT_TRUE(_folder.isValid());
        QObject::connect(&run, &BatchRun::testSingleRequested, &run,
                         [this](const QString& path, const QString&) {
                             requested.push_back(fs::path(path.toStdString()).filename().string());
                         });
        QObject::connect(&run, &BatchRun::cancelTestRequested, &run, [this] { ++cancel_requests; });
    }
    virtual ~BatchScene() = default;

    fs::path input() const { return fs::path(_folder.path().toStdString()) / "input"; }

    void add_photos(const std::vector<std::string>& names) {
        fs::create_directories(input());
        for (const std::string& name : names) std::ofstream(input() / name) << "photo " << name;
    }

    /// A browser that is open with a confirmed login, and a prompt.
    void ready(const std::vector<std::string>& names) {
        add_photos(names);
        ASSERT_TRUE(run.refresh(input()));
        run.on_browser_opened();
        run.on_status_changed(QStringLiteral("로그인 완료"));
        run.set_prompt(QStringLiteral("prompt"));
    }

    // What the worker signals for one photograph, in its order.
    void worker_starts(const std::string& name) {
        run.on_test_started(QString::fromStdString(name));
        run.on_current_file_changed(QString::fromStdString(name));
        run.on_stage_changed(QStringLiteral("작업 준비 중"));
    }
    void worker_succeeds(const std::string& name) {
        worker_starts(name);
        run.on_photograph_ended(ended(name, "SUCCESS"));
    }
    void worker_fails(const std::string& name, const std::string& code, const std::string& job_status) {
        worker_starts(name);
        const QString line = QString::fromStdString(code + ": failed");
        run.on_error(line);
        run.on_photograph_ended(
            ended(name, QString::fromStdString(job_status), QString::fromStdString(code), line));
    }
    void worker_stops(const std::string& name) {
        worker_starts(name);
        run.on_status_changed(QStringLiteral("현재 작업 중지됨"));
        run.on_photograph_ended(ended(name, "STOPPED", "USER_CANCELLED"));
    }

    std::string status(const std::string& name) const {
        return run.batch_status(QString::fromStdString(name)).toStdString();
    }

    /// Time passing as it does while the computer is awake: both clocks move.
    void pass(std::chrono::seconds seconds) {
        now += seconds;
        wall = wall.addSecs(seconds.count());
    }

    BatchRun::Clock::time_point now{};
    QDateTime wall{QDate(2027, 1, 2), QTime(14, 0)};
    BatchRun run{nullptr, [this] { return now; }, [this] { return wall; }};
    std::vector<std::string> requested;
    int cancel_requests = 0;

  private:
    QTemporaryDir _folder;
};

class BatchRunTest : public ::testing::Test, public BatchScene {};

}  // namespace morvane::batch_test
