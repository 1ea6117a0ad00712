/*
 * Exercises the job store against real SQLite files in a temporary folder. The fixture opens and
 * initializes an empty database before each test that uses it. The tests then write jobs, events
 * and settings through the store, and read them back either through the store or through a second
 * connection to the same file, which shows that the data reached the file. Jobs come first,
 * because an event that names an unknown job is rejected. Failures are expected as DatabaseError,
 * whether the cause is a missing row, a foreign file or a folder that cannot be made.
 */
#include "database/database.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <regex>
#include <sstream>

#include "path_text/path_text.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Accepts whole seconds and the literal offset +00:00 only: 2024-01-02T03:04:05+00:00 matches,
// while a fraction of a second or a trailing Z does not.
const std::regex UTC_TIME(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+00:00$)");

// The path is only a value here; no file is created. With the defaults, two images of different
// names share size and hash and so count as the same content. A test that needs distinct content
// must pass another size or hash digit.
ImageFile image(const std::string& name, std::int64_t size = 1234, char hash_digit = 'a') {
    return ImageFile{fs::path("/photos") / path_text::from_utf8(name), size, 1700000000.5,
                     std::string(64, hash_digit)};
}

class DatabaseTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a folder
    // that could not be created.
    void SetUp() override {
        ASSERT_TRUE(_folder.isValid());
        database.initialize();
    }
    fs::path folder() const { return _folder.path().toStdString(); }

    // Reads the whole list anew on each call, so the returned record is a snapshot and must be
    // fetched again after a change. An unknown id marks the test as failed but returns an empty
    // record, which lets the remaining checks run.
    JobRecord job(std::int64_t id) const {
        for (const JobRecord& record : database.list_jobs()) {
            if (record.id == id) {
                return record;
            }
        }
        ADD_FAILURE() << "no job " << id;
        return {};
    }

    // Reads one column of `events` through the same RAII layer, outside the store.
    std::vector<std::optional<std::string>> event_job_ids() const {
        sqlite::Connection connection(database.path());
        // The cast lets the integer column be read as text, and NULL stays NULL through it, so an
        // event without a job comes back as nullopt.
        sqlite::Statement query(connection, "SELECT CAST(job_id AS TEXT) AS job_id FROM events ORDER BY id");
        std::vector<std::optional<std::string>> ids;
        while (query.step()) {
            ids.push_back(query.optional_text("job_id"));
        }
        return ids;
    }

  private:
    // Must stay declared above the database: members are built in order of declaration, and the
    // database path below is taken from this folder. Destruction runs in reverse, so the folder is
    // deleted last.
    QTemporaryDir _folder;

  protected:
    // A folder that does not exist yet: opening a connection creates it.
    Database database{folder() / "data" / "morvane.db"};
};

TEST(UtcNow, IsIsoToWholeSecondsWithZeroOffset) {
    EXPECT_TRUE(std::regex_match(utc_now(), UTC_TIME)) << utc_now();
}

TEST_F(DatabaseTest, InitializeCreatesTheTablesAndASecondRunKeepsTheRows) {
    // SQLite creates sqlite_sequence itself once a table uses AUTOINCREMENT, so the list holds one
    // name more than the store's own three tables.
    EXPECT_EQ(database.table_names(),
              (std::vector<std::string>{"events", "jobs", "settings", "sqlite_sequence"}));
    const auto id = database.add_job(image("a.jpg"));
    database.add_event(id, "INFO", "JOB_START", "started");
    // With the call in SetUp this makes three runs, two of them on a file that already holds rows.
    database.initialize();
    database.initialize();
    ASSERT_EQ(database.list_jobs().size(), 1u);
    EXPECT_EQ(event_job_ids().size(), 1u);
}

TEST_F(DatabaseTest, AddJobStoresTheImageAsPendingWithTextKeptVerbatim) {
    // Quotes of both kinds, a statement separator and Korean letters survive only if the name is
    // passed as a value and never becomes part of the SQL text.
    const std::string name = "사진 it's \"; DROP TABLE jobs; --.jpg";
    const auto id = database.add_job(image(name, 99, 'f'));
    const JobRecord record = job(id);
    EXPECT_EQ(path_text::from_utf8(record.source_path), fs::path("/photos") / path_text::from_utf8(name));
    EXPECT_EQ(record.source_name, name);
    EXPECT_EQ(record.source_size, 99);
    // The half second is exact in binary floating point, and it would be lost in a column that
    // kept whole seconds.
    EXPECT_DOUBLE_EQ(record.source_modified_time, 1700000000.5);
    EXPECT_EQ(record.source_hash, std::string(64, 'f'));
    EXPECT_EQ(record.status, JobStatus::PENDING);
    EXPECT_EQ(record.attempt_count, 0);
    EXPECT_EQ(record.result_path, std::nullopt);
    EXPECT_EQ(record.started_at, std::nullopt);
    EXPECT_EQ(record.completed_at, std::nullopt);
    EXPECT_EQ(record.error_code, std::nullopt);
    ASSERT_TRUE(record.created_at.has_value());
    EXPECT_TRUE(std::regex_match(*record.created_at, UTC_TIME));
    // Would fail now and then if the two columns were filled from separate clock readings that
    // fell on either side of a new second.
    EXPECT_EQ(record.created_at, record.updated_at);
}

TEST_F(DatabaseTest, ContentIdentityFindsTheNewestJobWhateverThePath) {
    EXPECT_EQ(database.find_job_id(1234, std::string(64, 'a')), std::nullopt);
    EXPECT_FALSE(database.is_known_file(1234, std::string(64, 'a')));
    const auto older = database.add_job(image("a.jpg"));
    // Same size and hash as the first image under another path. The store accepts it as a second
    // job, so content identity is looked up but not enforced as unique.
    const auto newer = database.add_job(image("copy/elsewhere.jpg"));
    // Each of these two differs in one half of the identity and is newer than both matches. A
    // lookup by hash alone would return the first, a lookup by size alone the second.
    database.add_job(image("other-size.jpg", 1235));
    database.add_job(image("other-hash.jpg", 1234, 'b'));

    EXPECT_GT(newer, older);
    EXPECT_EQ(database.find_job_id(1234, std::string(64, 'a')), newer);
    EXPECT_TRUE(database.is_known_file(1234, std::string(64, 'a')));
    EXPECT_FALSE(database.is_known_file(4321, std::string(64, 'a')));
}

TEST_F(DatabaseTest, StatusChangesSetAndClearErrorsAndResults) {
    const auto id = database.add_job(image("a.jpg"));

    database.update_job_status(id, JobStatus::FAILED, "UPLOAD_TIMEOUT", "upload timed out");
    EXPECT_EQ(job(id).status, JobStatus::FAILED);
    EXPECT_EQ(job(id).error_code, "UPLOAD_TIMEOUT");
    EXPECT_EQ(job(id).error_message, "upload timed out");

    // Leaving out the code and message clears them, so a job that runs again does not carry its
    // old failure along.
    database.update_job_status(id, JobStatus::GENERATING);
    EXPECT_EQ(job(id).status, JobStatus::GENERATING);
    EXPECT_EQ(job(id).error_code, std::nullopt);
    EXPECT_EQ(job(id).error_message, std::nullopt);

    // Sets an error once more, so that complete_job has something to clear.
    database.update_job_status(id, JobStatus::FAILED, "X", "y");
    database.complete_job(id, "/out/a_result.png");
    const JobRecord completed = job(id);
    EXPECT_EQ(completed.status, JobStatus::SUCCESS);
    EXPECT_EQ(completed.result_path, "/out/a_result.png");
    EXPECT_EQ(completed.error_code, std::nullopt);
    EXPECT_EQ(completed.error_message, std::nullopt);
    ASSERT_TRUE(completed.completed_at.has_value());
    EXPECT_TRUE(std::regex_match(*completed.completed_at, UTC_TIME));

    // Replaces the status, result path and error together but leaves the completion time that
    // complete_job wrote, as the last check confirms.
    database.record_result_error(id, JobStatus::FAILED, "/out/b_result.png", "SOURCE_MOVE_FAILED", "locked");
    const JobRecord failed = job(id);
    EXPECT_EQ(failed.status, JobStatus::FAILED);
    EXPECT_EQ(failed.result_path, "/out/b_result.png");
    EXPECT_EQ(failed.error_code, "SOURCE_MOVE_FAILED");
    EXPECT_EQ(failed.error_message, "locked");
    EXPECT_EQ(failed.completed_at, completed.completed_at);
}

// The three ways of storing a message must all cut the address at its question mark, which drops
// the fragment behind it too. The text before the address stays as it was.
TEST_F(DatabaseTest, StoredMessagesKeepNoPageAddressQuery) {
    const auto id = database.add_job(image("a.jpg"));
    const std::string message = "failed at http://127.0.0.1:1/chat?access_token=abc#frag";
    const std::string stored = "failed at http://127.0.0.1:1/chat";
    database.update_job_status(id, JobStatus::FAILED, "X", message);
    EXPECT_EQ(job(id).error_message, stored);
    database.record_result_error(id, JobStatus::FAILED, "/out/a.png", "SOURCE_MOVE_FAILED", message);
    EXPECT_EQ(job(id).error_message, stored);
    database.add_event(id, "ERROR", "JOB_FAILED", message);
    sqlite::Connection connection(database.path());
    sqlite::Statement query(connection, "SELECT message FROM events");
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.text("message"), stored);
}

// An UPDATE that matches no row is no error to SQLite, so the store has to notice it and throw.
// The empty list at the end shows that no job was created instead.
TEST_F(DatabaseTest, ChangesToAJobThatDoesNotExistFail) {
    EXPECT_THROW(database.update_job_status(77, JobStatus::FAILED), DatabaseError);
    EXPECT_THROW(database.complete_job(77, "/out/x.png"), DatabaseError);
    EXPECT_THROW(database.record_result_error(77, JobStatus::FAILED, "/out/x.png", "C", "m"), DatabaseError);
    EXPECT_TRUE(database.list_jobs().empty());
}

TEST_F(DatabaseTest, RecoveryStopsExactlyTheInProgressJobsAndKeepsTheirErrors) {
    std::map<JobStatus, std::int64_t> ids;
    char digit = 'a';
    for (const JobStatus status : ALL_JOB_STATUSES) {
        // The rising digit gives each job its own hash: a for the first status, b for the second,
        // and so on.
        ids[status] = database.add_job(image("p.jpg", 10, digit++));
        database.update_job_status(ids[status], status, "OLD_CODE", "old message");
    }

    // One job exists per status, so this number equals the count of statuses that is_in_progress
    // accepts. It must change along with that set.
    EXPECT_EQ(database.recover_interrupted_jobs(), 5);
    for (const JobStatus status : ALL_JOB_STATUSES) {
        const JobRecord record = job(ids[status]);
        EXPECT_EQ(record.status, is_in_progress(status) ? JobStatus::STOPPED : status) << to_string(status);
        EXPECT_EQ(record.error_code, "OLD_CODE");
        EXPECT_EQ(record.error_message, "old message");
    }
    // The loop relies on is_in_progress for its expectation; this line fixes the answer for
    // UPLOADED independently of it.
    EXPECT_EQ(job(ids[JobStatus::UPLOADED]).status, JobStatus::UPLOADED);
    // STOPPED does not count as in progress, so a second run finds nothing to change.
    EXPECT_EQ(database.recover_interrupted_jobs(), 0);
}

TEST_F(DatabaseTest, EventsStoreAnAbsentJobAsNullAndRejectAnUnknownJob) {
    const auto id = database.add_job(image("a.jpg"));
    database.add_event(std::nullopt, "INFO", "BROWSER_OPEN", "no job");
    database.add_event(id, "ERROR", "JOB_FAILED", "with job");
    // SQLite checks foreign keys only on connections that switch the check on; without any check
    // this row would be stored. The list below shows that the rejected event left nothing behind.
    EXPECT_THROW(database.add_event(id + 100, "INFO", "JOB_START", "unknown job"), DatabaseError);
    EXPECT_EQ(event_job_ids(), (std::vector<std::optional<std::string>>{std::nullopt, std::to_string(id)}));
}

TEST_F(DatabaseTest, SetSettingInsertsThenReplaces) {
    database.set_setting("last_folder", "/a");
    database.set_setting("last_folder", "/b");
    sqlite::Connection connection(database.path());
    sqlite::Statement query(connection, "SELECT key, value, updated_at FROM settings");
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.text("value"), "/b");
    EXPECT_TRUE(std::regex_match(query.text("updated_at"), UTC_TIME));
    // A single row proves that the second call replaced the value under the same key.
    EXPECT_FALSE(query.step());
}

TEST_F(DatabaseTest, AFileThatIsNotADatabaseFailsClearlyAndIsLeftUntouched) {
    const fs::path file = folder() / "not-a-database.db";
    const std::string content = "These bytes are a text file, not an SQLite database.\n";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before SQLite opens it.
    std::ofstream(file, std::ios::binary) << content;

    // Construction stands outside the try block: a bad file is expected to show up in initialize,
    // not here.
    const Database broken(file);
    try {
        broken.initialize();
        FAIL() << "a text file was accepted as a database";
    } catch (const DatabaseError& failure) {
        EXPECT_NE(std::string(failure.what()).find("not a database"), std::string::npos) << failure.what();
        EXPECT_NE(std::string(failure.what()).find(file.string()), std::string::npos) << failure.what();
    }
    EXPECT_THROW(broken.list_jobs(), DatabaseError);
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream after;
    after << stream.rdbuf();
    EXPECT_EQ(after.str(), content);
    // The two entries are the data folder made for the fixture's own database and the text file. A
    // journal left beside the file would be a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2)
        << "no journal left";
}

TEST_F(DatabaseTest, AFileWithoutTheEventIndexGetsItAndKeepsItsRows) {
    // A file as an earlier version left it: the tables and the two job indexes only.
    const fs::path file = folder() / "earlier.db";
    {
        sqlite::Connection connection(file);
        connection.execute(
            "CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, source_path TEXT NOT NULL, source_name "
            "TEXT NOT NULL, source_size INTEGER NOT NULL, source_modified_time REAL NOT NULL, source_hash "
            "TEXT "
            "NOT NULL, status TEXT NOT NULL, attempt_count INTEGER NOT NULL DEFAULT 0, result_path TEXT, "
            "started_at TEXT, completed_at TEXT, error_code TEXT, error_message TEXT, created_at TEXT NOT "
            "NULL, "
            "updated_at TEXT NOT NULL)");
        connection.execute(
            "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, job_id INTEGER, level TEXT NOT NULL, "
            "event_type TEXT NOT NULL, message TEXT NOT NULL, created_at TEXT NOT NULL, FOREIGN KEY (job_id) "
            "REFERENCES jobs(id))");
        connection.execute(
            "INSERT INTO jobs (source_path, source_name, source_size, source_modified_time, source_hash, "
            "status, "
            "created_at, updated_at) VALUES ('/p/a.jpg', 'a.jpg', 1, 0, 'h', 'SUCCESS', 't', 't')");
        // Job 1 is the row inserted just above: AUTOINCREMENT starts at 1 in an empty table.
        connection.execute(
            "INSERT INTO events (job_id, level, event_type, message, created_at) VALUES (1, 'INFO', "
            "'SOURCE_MOVED', "
            "'/c/a.jpg', 't')");
    }
    const Database earlier(file);
    earlier.initialize();
    sqlite::Connection connection(file);
    sqlite::Statement index(
        connection,
        "SELECT COUNT(*) AS found FROM sqlite_master WHERE type = 'index' AND name = 'idx_events_job'");
    // COUNT yields a row even when nothing matches, so the value checked next is what proves that
    // the index exists.
    ASSERT_TRUE(index.step());
    EXPECT_EQ(index.integer("found"), 1);
    ASSERT_EQ(earlier.list_jobs().size(), 1u);
    EXPECT_EQ(earlier.latest_event_messages({1}, "SOURCE_MOVED"),
              (std::map<std::int64_t, std::string>{{1, "/c/a.jpg"}}));
}

TEST_F(DatabaseTest, TheLatestEventOfEachJobInOneQuery) {
    const auto a = database.add_job(image("a.jpg", 1, 'a'));
    const auto b = database.add_job(image("b.jpg", 2, 'b'));
    const auto c = database.add_job(image("c.jpg", 3, 'c'));
    database.add_event(a, "INFO", "SOURCE_MOVED", "/completed/a.jpg");
    database.add_event(b, "INFO", "SOURCE_MOVED", "/completed/b.jpg");
    // A second move of the same job: its later event must win over /completed/a.jpg. Job c has
    // only an event of another type and is therefore absent from the result, not mapped to an
    // empty text.
    database.add_event(a, "INFO", "SOURCE_MOVED", "/completed/a_001.jpg");
    database.add_event(c, "INFO", "JOB_SUCCESS", "c_result.png");
    EXPECT_EQ(database.latest_event_messages({a, b, c}, "SOURCE_MOVED"),
              (std::map<std::int64_t, std::string>{{a, "/completed/a_001.jpg"}, {b, "/completed/b.jpg"}}));
    EXPECT_TRUE(database.latest_event_messages({}, "SOURCE_MOVED").empty());
}

TEST_F(DatabaseTest, FolderThatCannotBeCreatedFails) {
    // A regular file stands where a parent folder is needed, so creating the path must fail, and
    // the failure has to arrive as DatabaseError.
    std::ofstream(folder() / "plain-file") << "x";
    EXPECT_THROW(Database(folder() / "plain-file" / "data" / "morvane.db").initialize(), DatabaseError);
}

}  // namespace
}  // namespace morvane
