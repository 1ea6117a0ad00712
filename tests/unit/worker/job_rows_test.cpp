// Job end rows against a real database that another connection holds locked.

#include "worker/job_rows.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <optional>

#include "database/sqlite.h"
#include "path_text/path_text.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

TEST(JobRowsTest, AnEndKeptWhileTheDatabaseWasBusyNeverOverwritesTheSameJobsLaterSuccess) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path file = path_text::from_qstring(folder.path()) / "morvane.db";
    const Database database(file);
    database.initialize();
    for (const bool at_once : {false, true}) {
        SCOPED_TRACE(at_once ? "written at once" : "written or kept");
        const std::int64_t job = database.add_job({fs::path("/in/a.png"), 10, 1.0, std::string(64, 'a')});
        JobRows rows(database);
        {
            // Another program holds the lock when the limit ends the first attempt.
            sqlite::Connection other(file);
            other.execute("BEGIN IMMEDIATE");
            rows.end({job, JobStatus::STOPPED, "USAGE_LIMIT_REACHED", "limit", std::nullopt},
                     std::chrono::milliseconds(0));
            EXPECT_TRUE(rows.has_kept_ends());
            other.execute("ROLLBACK");
        }
        // The same photograph, run again after the wait, succeeds; the kept end comes due later.
        const fs::path result = "/out/a_result.png";
        const JobEnd success{job, JobStatus::SUCCESS, std::nullopt, std::nullopt, result};
        if (at_once) {
            rows.end_now(success, std::chrono::milliseconds(0));
        } else {
            rows.end(success, std::chrono::milliseconds(0));
        }
        EXPECT_TRUE(rows.flush(std::chrono::milliseconds(0)));

        const std::optional<JobRecord> row = database.find_job(job);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, JobStatus::SUCCESS);
        EXPECT_EQ(row->result_path, path_text::to_utf8(result));
        EXPECT_TRUE(row->completed_at.has_value()) << "a success records when it completed";
        EXPECT_FALSE(row->error_code.has_value());
    }
}

}  // namespace
}  // namespace morvane
