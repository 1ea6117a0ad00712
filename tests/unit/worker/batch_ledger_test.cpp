// The batch report's rows as the ledger gathers them from the worker's records of each
// photograph's end, with a worker that never starts: the signals are sent as it sends them.

#include "worker/batch_ledger.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "path_text/path_text.h"
#include "support/test_support.h"
#include "worker/batch_run.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Drives a ledger without a browser: a test emits the worker's signals, connect_batch_run carries
// them to the run, and the ledger on top of that run gathers its rows until batchFinished hands
// over the report. ready() must come before start_all, because it puts the photographs on disk and
// gives the run an open browser, a confirmed login and a prompt. The report is kept in an
// optional, so a batch that has not finished differs from one that finished with no rows.
class BatchLedgerTest : public ::testing::Test {
  protected:
    BatchLedgerTest() { test_support::ensure_application(); }

    void SetUp() override {
        ASSERT_TRUE(_folder.isValid());
        connect_batch_run(run, worker);
        QObject::connect(&ledger, &BatchLedger::batchFinished, &ledger,
                         [this](const BatchReport& finished) { report = finished; });
    }

    fs::path root() const { return fs::path(_folder.path().toStdString()); }

    void ready(const std::vector<std::string>& names) {
        fs::create_directories(root() / "input");
        for (const std::string& name : names) std::ofstream(root() / "input" / name) << "photo " << name;
        ASSERT_TRUE(run.refresh(root() / "input"));
        run.on_browser_opened();
        run.on_status_changed(QStringLiteral("로그인 완료"));
        run.set_prompt(QStringLiteral("prompt"));
    }

    /// A photograph's failure as the worker reports it, `result` the file it had saved first.
    void worker_fails(const QString& name, const QString& code, const QString& job_status,
                      const QString& result = {}) {
        // The record goes last, after the error and the table row, so the run has already seen the
        // error line when photographEnded settles the photograph and may start the next one.
        emit worker.singleTestStarted(name);
        const QString line = code + QStringLiteral(": failed");
        emit worker.errorOccurred(line);
        emit worker.singleTestFailed(code, line);
        emit worker.tableRowUpdated({name, job_status, line, result});
        PhotographEnd end;
        end.source_name = name;
        end.status = job_status;
        end.code = code;
        end.error_line = line;
        end.result_path = result;
        emit worker.photographEnded(end);
    }

    AppConfig config;
    BrowserWorker worker{config, fs::path()};
    BatchRun run;
    // Members are built in the order declared and destroyed in reverse: the run has to stand
    // before the ledger that is constructed on it, and outlives it.
    BatchLedger ledger{run};
    std::optional<BatchReport> report;

  private:
    QTemporaryDir _folder;
};

TEST_F(BatchLedgerTest, EveryEndGetsTheKoreanSummaryOfItsCodeAndKeepsTheResultItSaved) {
    ready({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    ASSERT_TRUE(run.start_all(0));
    // Nothing is written at this path. It travels as text in the record, so the row can be
    // compared with it at the end.
    const QString kept = path_text::to_qstring(root() / "output" / "b_result.png");
    worker_fails(QStringLiteral("a.jpg"), QStringLiteral("USAGE_LIMIT_REACHED"), QStringLiteral("STOPPED"));
    worker_fails(QStringLiteral("b.jpg"), QStringLiteral("SOURCE_CHANGED"), QStringLiteral("FAILED"), kept);
    worker_fails(QStringLiteral("c.jpg"), QStringLiteral("POLICY_REFUSAL"), QStringLiteral("STOPPED"));
    // A user's stop sends singleTestStopped and a record with a code but no error line, so the
    // summary asserted for this row can only come from the code.
    emit worker.singleTestStarted(QStringLiteral("d.jpg"));
    emit worker.singleTestStopped(QStringLiteral("d.jpg"));
    emit worker.tableRowUpdated({QStringLiteral("d.jpg"), QStringLiteral("STOPPED")});
    PhotographEnd stopped;
    stopped.source_name = QStringLiteral("d.jpg");
    stopped.status = QStringLiteral("STOPPED");
    stopped.code = QStringLiteral("USER_CANCELLED");
    emit worker.photographEnded(stopped);

    ASSERT_TRUE(report.has_value());
    // Fatal on purpose: the loop below uses the row's index to read the four expected pairs.
    ASSERT_EQ(report->rows.size(), 4U);
    const std::pair<const char*, const char*> expected[] = {
        {"USAGE_LIMIT_REACHED", "이미지 생성 사용 한도에 도달했습니다."},
        {"SOURCE_CHANGED", "결과는 저장했지만 작업 중에 원본 사진이 바뀌어 원본을 옮기지 않았습니다."},
        {"POLICY_REFUSAL", "서비스가 정책을 이유로 이미지 생성을 거절했습니다."},
        {"USER_CANCELLED", "사용자가 작업을 중지했습니다."},
    };
    for (std::size_t i = 0; i < report->rows.size(); ++i) {
        EXPECT_EQ(report->rows[i].code.toStdString(), expected[i].first);
        EXPECT_EQ(report->rows[i].summary.toStdString(), expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(report->rows[1].result_path, path_text::from_qstring(kept)) << "the result is kept, and shown";
    EXPECT_TRUE(report->rows[0].result_path.empty());
}

}  // namespace
}  // namespace morvane
