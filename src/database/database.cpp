/*
 * Stores jobs, their events and settings in an SQLite file. An operation opens its own connection,
 * works inside one transaction and commits at the end, so nothing but the path is carried from one
 * call to the next. initialize has to create the tables before the other operations can use them.
 * Updates that address a job by id throw before the commit when no row matched, and queries that
 * return whole jobs share JOB_COLUMNS and job_of_row. "Newest" means the highest id throughout.
 */
#include "database/database.h"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <utility>

#include "config/runtime_paths.h"
#include "error_detector/error_codes.h"

namespace morvane {
namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

// Messages may quote a page address (a driver's failure text does): the store keeps
// none with its query or fragment.
std::string stored_text(std::string_view message) {
    return sanitize_urls_in_text(message);
}

// An absent message stays absent, so the column becomes NULL rather than an empty text.
std::optional<std::string> stored_text(const std::optional<std::string>& message) {
    if (!message) return std::nullopt;
    return sanitize_urls_in_text(*message);
}

// The statements run in this order, tables before the indexes on them. IF NOT EXISTS makes them
// repeatable, but it also means that an existing table is left as it is: a column added here does
// not reach a database created earlier. AUTOINCREMENT keeps ids from being reused, which the
// queries for the newest row rely on.
constexpr std::string_view SCHEMA[] = {
    R"(CREATE TABLE IF NOT EXISTS jobs (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        source_path TEXT NOT NULL,
        source_name TEXT NOT NULL,
        source_size INTEGER NOT NULL,
        source_modified_time REAL NOT NULL,
        source_hash TEXT NOT NULL,
        status TEXT NOT NULL,
        attempt_count INTEGER NOT NULL DEFAULT 0,
        result_path TEXT,
        started_at TEXT,
        completed_at TEXT,
        error_code TEXT,
        error_message TEXT,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
    ))",
    R"(CREATE TABLE IF NOT EXISTS settings (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL,
        updated_at TEXT NOT NULL
    ))",
    R"(CREATE TABLE IF NOT EXISTS events (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        job_id INTEGER,
        level TEXT NOT NULL,
        event_type TEXT NOT NULL,
        message TEXT NOT NULL,
        created_at TEXT NOT NULL,
        FOREIGN KEY (job_id) REFERENCES jobs(id)
    ))",
    "CREATE INDEX IF NOT EXISTS idx_jobs_identity ON jobs(source_size, source_hash)",
    "CREATE INDEX IF NOT EXISTS idx_jobs_status ON jobs(status)",
    // A job's events are read by job (where its photograph went, for the history's pages).
    "CREATE INDEX IF NOT EXISTS idx_events_job ON events(job_id, event_type)",
};

// Must directly follow the UPDATE it checks, because changes() reports on the latest data change
// of the connection. The id is the primary key, so the count is 0 or 1, and a matched row counts
// even if its values stay the same.
void require_one_job_changed(const Connection& connection, std::int64_t job_id) {
    if (connection.changes() == 0) {
        throw DatabaseError("No job with id " + std::to_string(job_id));
    }
}

// Ends right after the table name so that callers can append WHERE and ORDER BY. job_of_row looks
// these columns up by name, so a column it reads has to be listed here.
constexpr std::string_view JOB_COLUMNS =
    "SELECT id, source_path, source_name, source_size, source_modified_time, source_hash, status, "
    "attempt_count, result_path, started_at, completed_at, error_code, error_message, created_at, "
    "updated_at FROM jobs";

// A status text that JobStatus does not know throws instead of falling back to some default, so
// one such row makes a whole listing fail.
JobStatus status_of_row(const Statement& row) {
    const std::string text = row.text("status");
    const auto status = job_status_from_string(text);
    if (!status) {
        throw DatabaseError("Job " + std::to_string(row.integer("id")) + " has an unknown status: " + text);
    }
    return *status;
}

// Columns that may be NULL go through optional_text, which keeps "not set" apart from an empty
// text. Reading by name makes the order of the columns irrelevant.
JobRecord job_of_row(const Statement& query) {
    JobRecord job;
    job.id = query.integer("id");
    job.source_path = query.text("source_path");
    job.source_name = query.text("source_name");
    job.source_size = query.integer("source_size");
    job.source_modified_time = query.real("source_modified_time");
    job.source_hash = query.text("source_hash");
    job.status = status_of_row(query);
    job.attempt_count = static_cast<int>(query.integer("attempt_count"));
    job.result_path = query.optional_text("result_path");
    job.started_at = query.optional_text("started_at");
    job.completed_at = query.optional_text("completed_at");
    job.error_code = query.optional_text("error_code");
    job.error_message = query.optional_text("error_message");
    job.created_at = query.optional_text("created_at");
    job.updated_at = query.optional_text("updated_at");
    return job;
}

/// The WHERE clause of a filter and its parameters in order; every value is bound, none is
/// part of the SQL.
struct FilterClause {
    // Either empty or starting with " WHERE ", so it can be appended directly to a SELECT; callers
    // also test it for emptiness to choose between WHERE and AND.
    std::string sql;
    // In the order of the question marks in sql, since binding goes by position.
    std::vector<std::string> texts;
};

/// `text` for LIKE with the escape character \: its own %, _ and \ stand for themselves.
std::string like_pattern(std::string_view text) {
    // The outer % signs make it a search for a part of the name: 50%_a becomes %50\%\_a%. Going
    // byte by byte does not harm UTF-8, because the bytes of a multi-byte character never equal
    // these ASCII signs.
    std::string pattern = "%";
    for (const char letter : text) {
        if (letter == '%' || letter == '_' || letter == '\\') pattern += '\\';
        pattern += letter;
    }
    return pattern + "%";
}

/// Binds the clause's parameters from 1 on; returns the index of the next parameter.
int bind_clause(Statement& statement, const FilterClause& clause) {
    // SQLite numbers parameters from 1. With two statuses and a name part the clause takes 1 to 3
    // and the result is 4, where the caller goes on.
    int index = 1;
    for (const std::string& text : clause.texts) statement.bind(index++, text);
    return index;
}

// Two statuses and a name part give " WHERE status IN (?, ?) AND source_name LIKE ? ESCAPE '\'"
// with three texts. An empty part of the filter adds no condition, so an empty filter matches
// every job.
FilterClause filter_clause(const JobFilter& filter) {
    FilterClause clause;
    std::vector<std::string> conditions;
    if (!filter.statuses.empty()) {
        std::string marks;
        for (const JobStatus status : filter.statuses) {
            marks += marks.empty() ? "?" : ", ?";
            // Each mark and its text are added together, and the statuses before the name part,
            // which keeps texts in step with the conditions.
            clause.texts.emplace_back(to_string(status));
        }
        conditions.push_back("status IN (" + marks + ")");
    }
    if (!filter.name_part.empty()) {
        conditions.push_back("source_name LIKE ? ESCAPE '\\'");
        clause.texts.push_back(like_pattern(filter.name_part));
    }
    for (const std::string& condition : conditions) {
        clause.sql += clause.sql.empty() ? " WHERE " : " AND ";
        clause.sql += condition;
    }
    return clause;
}

}  // namespace

// The fixed width and the constant offset make the text sort in time order, as in
// 2024-05-01T09:30:00+00:00. It resolves whole seconds only, so rows written in the same second
// tie and are ordered by id instead.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#if defined(_WIN32)
    // The Windows function takes the destination first, the POSIX one below takes it last.
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    // The text needs 25 characters and the closing null, so 32 bytes suffice for a four-digit
    // year.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
    return text;
}

Database::Database(std::filesystem::path path) : _path(std::move(path)) {}

// Runs for reads as well as writes, so either may be the first to create the folder. An existing
// folder is no error for create_directories, and a bare file name has no parent to create.
Connection Database::_open() const {
    if (_path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(_path.parent_path(), error);
        if (error) {
            throw DatabaseError("Cannot create the database folder " +
                                paths::utf8_string(_path.parent_path()) + ": " + error.message());
        }
    }
    return Connection(_path);
}

void Database::initialize() const {
    Connection connection = _open();
    // One transaction around all statements: SQLite can undo table creation too, so a failure
    // halfway does not commit part of the schema.
    Transaction transaction(connection, Transaction::Mode::WRITE);
    for (const std::string_view sql : SCHEMA) {
        connection.execute(sql);
    }
    transaction.commit();
}

// Adds a row without looking for an earlier one of the same content; idx_jobs_identity is not
// unique, so callers that want no duplicates ask is_known_file first. The attempt count starts at
// its default of 0.
std::int64_t Database::add_job(const ImageFile& image) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::WRITE);
    // Taken once, so created_at and updated_at of a new job are equal.
    const std::string now = utc_now();
    Statement insert(connection,
                     "INSERT INTO jobs (source_path, source_name, source_size, source_modified_time, "
                     "source_hash, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, paths::utf8_string(image.path))
        .bind(2, paths::utf8_string(image.path.filename()))
        .bind(3, image.size)
        .bind(4, image.modified_time)
        .bind(5, image.sha256)
        .bind(6, to_string(JobStatus::PENDING))
        .bind(7, now)
        .bind(8, now);
    insert.run();
    // The row id is kept per connection, so an insert made by another connection at the same time
    // cannot be returned here.
    const std::int64_t id = connection.last_insert_rowid();
    transaction.commit();
    return id;
}

std::optional<std::int64_t> Database::find_job_id(std::int64_t size, std::string_view sha256) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::READ);
    // An aggregate without GROUP BY returns one row even if nothing matches, with NULL as the
    // maximum. That is why the test below needs is_null as well as step. Of several jobs with the
    // same content the newest is returned.
    Statement query(connection, "SELECT MAX(id) AS id FROM jobs WHERE source_size = ? AND source_hash = ?");
    query.bind(1, size).bind(2, sha256);
    std::optional<std::int64_t> id;
    if (query.step() && !query.is_null("id")) {
        id = query.integer("id");
    }
    transaction.commit();
    return id;
}

bool Database::is_known_file(std::int64_t size, std::string_view sha256) const {
    return find_job_id(size, sha256).has_value();
}

// Both error columns are overwritten each time, so passing no error clears an earlier one. The
// result path, attempt count and start and completion times stay as they were.
void Database::update_job_status(std::int64_t job_id, JobStatus status,
                                 const std::optional<std::string>& error_code,
                                 const std::optional<std::string>& error_message) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::WRITE);
    Statement update(connection,
                     "UPDATE jobs SET status = ?, updated_at = ?, error_code = ?, error_message = ? "
                     "WHERE id = ?");
    update.bind(1, to_string(status))
        .bind(2, utc_now())
        .bind(3, error_code)
        .bind(4, stored_text(error_message))
        .bind(5, job_id);
    update.run();
    require_one_job_changed(connection, job_id);
    transaction.commit();
}

// Marks the job PENDING, counts the attempt and clears the last attempt's error in a single
// UPDATE. The addition happens inside SQL, so the count goes from 0 to 1 on the first call without
// being read beforehand. An earlier result_path or completed_at is kept.
void Database::start_attempt(std::int64_t job_id) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::WRITE);
    const std::string now = utc_now();
    Statement update(connection,
                     "UPDATE jobs SET status = ?, started_at = ?, attempt_count = attempt_count + 1, "
                     "updated_at = ?, error_code = NULL, error_message = NULL WHERE id = ?");
    update.bind(1, to_string(JobStatus::PENDING)).bind(2, now).bind(3, now).bind(4, job_id);
    update.run();
    require_one_job_changed(connection, job_id);
    transaction.commit();
}

// Notes where the result is while leaving the status alone, so the path is already stored if the
// job never gets as far as complete_job.
void Database::record_saved_result(std::int64_t job_id, const std::filesystem::path& result_path) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::WRITE);
    Statement update(connection, "UPDATE jobs SET result_path = ?, updated_at = ? WHERE id = ?");
    update.bind(1, paths::utf8_string(result_path)).bind(2, utc_now()).bind(3, job_id);
    update.run();
    require_one_job_changed(connection, job_id);
    transaction.commit();
}

// Writes the result path itself, so it does not depend on an earlier record_saved_result. Status,
// path, completion time and the cleared error change together.
void Database::complete_job(std::int64_t job_id, const std::filesystem::path& result_path) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::WRITE);
    const std::string now = utc_now();
    Statement update(connection,
                     "UPDATE jobs SET status = ?, result_path = ?, completed_at = ?, updated_at = ?, "
                     "error_code = NULL, error_message = NULL WHERE id = ?");
    update.bind(1, to_string(JobStatus::SUCCESS))
        .bind(2, paths::utf8_string(result_path))
        .bind(3, now)
        .bind(4, now)
        .bind(5, job_id);
    update.run();
    require_one_job_changed(connection, job_id);
    transaction.commit();
}

// For a job that has a result file and an error at once: unlike update_job_status it sets
// result_path too. The caller chooses the status, and completed_at is left untouched.
void Database::record_result_error(std::int64_t job_id, JobStatus status,
                                   const std::filesystem::path& result_path, std::string_view error_code,
                                   std::string_view error_message) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::WRITE);
    Statement update(connection,
                     "UPDATE jobs SET status = ?, result_path = ?, updated_at = ?, error_code = ?, "
                     "error_message = ? WHERE id = ?");
    update.bind(1, to_string(status))
        .bind(2, paths::utf8_string(result_path))
        .bind(3, utc_now())
        .bind(4, error_code)
        .bind(5, stored_text(error_message))
        .bind(6, job_id);
    update.run();
    require_one_job_changed(connection, job_id);
    transaction.commit();
}

// Resets the job and logs the reason in the same transaction, so neither is stored without the
// other. Forgetting result_path detaches the job from its old result, while attempt_count and the
// earlier times remain.
void Database::request_redo(std::int64_t job_id, std::string_view message) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::WRITE);
    const std::string now = utc_now();
    Statement update(
        connection,
        "UPDATE jobs SET status = ?, result_path = NULL, error_code = NULL, error_message = NULL, "
        "updated_at = ? WHERE id = ?");
    update.bind(1, to_string(JobStatus::PENDING)).bind(2, now).bind(3, job_id);
    update.run();
    // Checked before the insert, both because the insert would change what changes() reports and
    // so that an unknown id gets no event.
    require_one_job_changed(connection, job_id);
    Statement insert(
        connection,
        "INSERT INTO events (job_id, level, event_type, message, created_at) VALUES (?, 'INFO', ?, ?, ?)");
    insert.bind(1, job_id)
        .bind(2, std::string_view("REDO_REQUESTED"))
        .bind(3, stored_text(message))
        .bind(4, now);
    insert.run();
    transaction.commit();
}

std::vector<JobRecord> Database::list_jobs() const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::READ);
    Statement query(connection, std::string(JOB_COLUMNS) + " ORDER BY id");
    std::vector<JobRecord> jobs;
    while (query.step()) jobs.push_back(job_of_row(query));
    transaction.commit();
    return jobs;
}

std::optional<JobRecord> Database::find_job(std::int64_t job_id) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::READ);
    Statement query(connection, std::string(JOB_COLUMNS) + " WHERE id = ?");
    query.bind(1, job_id);
    std::optional<JobRecord> job;
    if (query.step()) job = job_of_row(query);
    transaction.commit();
    return job;
}

// Pages run from the newest job down, and the caller passes the last id it received as before_id.
// With ids 1 to 5 and a limit of 2 the first page is 5, 4 and before_id 4 then gives 3, 2. Jobs
// added in between do not shift later pages, as they would with an offset.
std::vector<JobRecord> Database::list_jobs_page(const JobPageQuery& query) const {
    const FilterClause clause = filter_clause(query.filter);
    std::string sql = std::string(JOB_COLUMNS) + clause.sql;
    // The filter may have produced no WHERE yet, so this condition has to open one itself.
    if (query.before_id) sql += clause.sql.empty() ? " WHERE id < ?" : " AND id < ?";
    sql += " ORDER BY id DESC LIMIT ?";
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::READ);
    Statement select(connection, sql);
    // Binding follows the order of the marks in the SQL: the filter's texts, then before_id if
    // given, then the limit.
    int index = bind_clause(select, clause);
    if (query.before_id) select.bind(index++, *query.before_id);
    // SQLite reads a negative LIMIT as no limit at all; raising it to 0 returns an empty page
    // instead.
    select.bind(index, static_cast<std::int64_t>(std::max(query.limit, 0)));
    std::vector<JobRecord> jobs;
    while (select.step()) jobs.push_back(job_of_row(select));
    transaction.commit();
    return jobs;
}

// Uses the same filter_clause as list_jobs_page, so the total and the pages apply the same
// conditions.
std::int64_t Database::count_jobs(const JobFilter& filter) const {
    const FilterClause clause = filter_clause(filter);
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::READ);
    Statement count(connection, "SELECT COUNT(*) AS jobs FROM jobs" + clause.sql);
    bind_clause(count, clause);
    const std::int64_t jobs = count.step() ? count.integer("jobs") : 0;
    transaction.commit();
    return jobs;
}

// Matches the whole file name, unlike the name part of a JobFilter. Different sources can share a
// name, hence a list with the newest first.
std::vector<JobRecord> Database::find_jobs_by_name(std::string_view source_name) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::READ);
    Statement query(connection, std::string(JOB_COLUMNS) + " WHERE source_name = ? ORDER BY id DESC");
    query.bind(1, source_name);
    std::vector<JobRecord> jobs;
    while (query.step()) jobs.push_back(job_of_row(query));
    transaction.commit();
    return jobs;
}

// Ordering by id rather than created_at also settles events written within the same second. No
// result means the job has no event of this type.
std::optional<std::string> Database::latest_event_message(std::int64_t job_id,
                                                          std::string_view event_type) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::READ);
    Statement query(
        connection,
        "SELECT message FROM events WHERE job_id = ? AND event_type = ? ORDER BY id DESC LIMIT 1");
    query.bind(1, job_id).bind(2, event_type);
    std::optional<std::string> message;
    if (query.step()) message = query.text("message");
    transaction.commit();
    return message;
}

// Answers for many jobs with one query. A job without such an event has no entry in the map, and
// an id given twice does no harm.
std::map<std::int64_t, std::string> Database::latest_event_messages(const std::vector<std::int64_t>& job_ids,
                                                                    std::string_view event_type) const {
    std::map<std::int64_t, std::string> messages;
    // An empty list needs no query, and returning here avoids opening the database.
    if (job_ids.empty()) return messages;
    std::string marks;
    // Ids 7 and 9 give "?, ?". The number of ids plus one for the event type has to stay within
    // SQLite's limit on bound parameters.
    for (std::size_t index = 0; index < job_ids.size(); ++index) marks += index == 0 ? "?" : ", ?";
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::READ);
    // The newest event of each job last, so it is the one kept.
    Statement query(connection, "SELECT job_id, message FROM events WHERE event_type = ? AND job_id IN (" +
                                    marks + ") ORDER BY id");
    query.bind(1, event_type);
    // Parameter 1 is the event type, so the ids start at 2.
    int index = 2;
    for (const std::int64_t id : job_ids) query.bind(index++, id);
    while (query.step()) messages[query.integer("job_id")] = query.text("message");
    transaction.commit();
    return messages;
}

// Marks as STOPPED the jobs whose stored status is one of IN_PROGRESS_STATUSES. It goes by the
// status alone and would also stop a job being worked on now, so it has to run before any
// processing starts.
std::int64_t Database::recover_interrupted_jobs() const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::WRITE);
    Statement update(connection,
                     "UPDATE jobs SET status = ?, updated_at = ? WHERE status IN (?, ?, ?, ?, ?)");
    static_assert(IN_PROGRESS_STATUSES.size() == 5, "one placeholder per in-progress status");
    update.bind(1, to_string(JobStatus::STOPPED)).bind(2, utc_now());
    // The new status and the time take 1 and 2, so the five statuses fill 3 to 7.
    int index = 3;
    for (const JobStatus status : IN_PROGRESS_STATUSES) {
        update.bind(index++, to_string(status));
    }
    update.run();
    // Zero is a normal result here, meaning nothing was interrupted, so require_one_job_changed is
    // not used.
    const std::int64_t changed = connection.changes();
    transaction.commit();
    return changed;
}

// The key is the primary key, so a second call with the same key turns into an update; "excluded"
// names the row that the insert tried to add.
void Database::set_setting(std::string_view key, std::string_view value) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::WRITE);
    Statement upsert(
        connection,
        "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
    upsert.bind(1, key).bind(2, value).bind(3, utc_now());
    upsert.run();
    transaction.commit();
}

void Database::add_event(std::optional<std::int64_t> job_id, std::string_view level,
                         std::string_view event_type, std::string_view message) const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::WRITE);
    Statement insert(
        connection,
        "INSERT INTO events (job_id, level, event_type, message, created_at) VALUES (?, ?, ?, ?, ?)");
    // An event need not belong to a job; it then has NULL as its job_id and the queries by job do
    // not find it.
    if (job_id) {
        insert.bind(1, *job_id);
    } else {
        insert.bind_null(1);
    }
    insert.bind(2, level).bind(3, event_type).bind(4, stored_text(message)).bind(5, utc_now());
    insert.run();
    transaction.commit();
}

std::vector<std::string> Database::table_names() const {
    Connection connection = _open();
    Transaction transaction(connection, Transaction::Mode::READ);
    // The result also holds sqlite_sequence, which SQLite creates by itself for the AUTOINCREMENT
    // columns.
    Statement query(connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::vector<std::string> names;
    while (query.step()) {
        names.push_back(query.text("name"));
    }
    transaction.commit();
    return names;
}

}  // namespace morvane
