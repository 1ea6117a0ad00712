/*
 * Fills a job database with plain SQL, so that each row can carry whatever status, times and codes
 * a test asks for. The schema is created first, since the inserts need its tables. The job rows
 * and the events of moved photographs then go in under one write transaction and become visible to
 * other connections together, at the commit.
 */
#include "history_rows.h"

#include "database/database.h"
#include "database/sqlite.h"
#include "file_queue/file_queue.h"
#include "path_text/path_text.h"

namespace morvane::ui::test {

void insert_jobs(const std::filesystem::path& database, const std::filesystem::path& folder,
                 const std::vector<GeneratedJob>& jobs) {
    Database(database).initialize();
    sqlite::Connection connection(database);
    sqlite::Transaction transaction(connection, sqlite::Transaction::Mode::WRITE);
    int seed = 0;
    for (const GeneratedJob& job : jobs) {
        const std::filesystem::path source =
            job.source_path.empty() ? folder / "input" / path_text::from_utf8(job.name) : job.source_path;
        std::int64_t size = job.size;
        // The digit is repeated to the 64 characters of a SHA-256 in hex. The increment comes
        // first, so job 1 gets all '1', job 15 all 'f', job 16 all '0', and job 17 repeats job 1's
        // hash.
        std::string hash(64, "0123456789abcdef"[++seed % 16]);
        // The file must already exist, because file_size throws for a missing one.
        if (job.content_of) {
            size = static_cast<std::int64_t>(std::filesystem::file_size(*job.content_of));
            hash = calculate_sha256(*job.content_of);
        }
        std::optional<std::string> result;
        if (job.result_path) result = path_text::to_utf8(*job.result_path);
        sqlite::Statement insert(
            connection,
            "INSERT INTO jobs (source_path, source_name, source_size, source_modified_time, source_hash, "
            "status, attempt_count, result_path, started_at, completed_at, error_code, error_message, "
            "created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The modified time is a literal 0 in the SQL, so the numbers run to 13 for 14 columns.
        // The code serves as error message too, and updated_at as created_at.
        insert.bind(1, path_text::to_utf8(source))
            .bind(2, job.name)
            .bind(3, size)
            .bind(4, hash)
            .bind(5, job.status)
            .bind(6, static_cast<std::int64_t>(job.attempts))
            .bind(7, result)
            .bind(8, job.started_at)
            .bind(9, job.completed_at)
            .bind(10, job.code)
            .bind(11, job.code)
            .bind(12, job.updated_at)
            .bind(13, job.updated_at);
        insert.run();
        if (job.moved_to) {
            sqlite::Statement event(connection,
                                    "INSERT INTO events (job_id, level, event_type, message, created_at) "
                                    "VALUES (?, 'INFO', 'SOURCE_MOVED', ?, ?)");
            // The row id is read before the event is inserted, while the connection's last
            // inserted row is still the job.
            event.bind(1, connection.last_insert_rowid())
                .bind(2, path_text::to_utf8(*job.moved_to))
                .bind(3, job.updated_at);
            event.run();
        }
    }
    transaction.commit();
}

}  // namespace morvane::ui::test
