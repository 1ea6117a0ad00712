#pragma once
// The job store: jobs identified by photograph content, settings and an event
// journal, in one SQLite file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/sqlite.h"
#include "models/models.h"

namespace morvane {

using sqlite::DatabaseError;

/// Current UTC time as ISO 8601 to whole seconds: "2026-01-31T08:05:09+00:00".
std::string utc_now();

/// Which jobs a look through the history takes: any of `statuses` (every status when
/// empty) whose source name contains `name_part` (ASCII letters in either case; every
/// name when empty). The name part is matched as written: "%" and "_" are no wildcards.
struct JobFilter {
    std::vector<JobStatus> statuses;
    std::string name_part;
};

/// One page of the history, newest job first: jobs of `filter` with an id below
/// `before_id` (from the newest when absent), at most `limit` of them.
struct JobPageQuery {
    JobFilter filter;
    std::optional<std::int64_t> before_id;
    int limit = 100;
};

/// Every operation opens its own connection, runs in one transaction that is
/// committed on success and rolled back on failure, and closes the connection,
/// so a Database object holds only its path and may live on any thread.
/// Failures are DatabaseError (std::runtime_error) with the engine's message.
class Database {
  public:
    explicit Database(std::filesystem::path path);

    const std::filesystem::path& path() const { return _path; }

    /// Creates the tables and indexes where missing; an existing file keeps its rows.
    void initialize() const;

    /// Inserts a PENDING job for the photograph and returns its id.
    std::int64_t add_job(const ImageFile& image) const;
    /// The newest job with exactly this content identity.
    std::optional<std::int64_t> find_job_id(std::int64_t size, std::string_view sha256) const;
    bool is_known_file(std::int64_t size, std::string_view sha256) const;

    /// Sets the status and the error columns; an error value not given is
    /// written as NULL, so a plain status change clears an earlier error.
    /// Throws DatabaseError when no job has this id.
    void update_job_status(std::int64_t job_id, JobStatus status,
                           const std::optional<std::string>& error_code = std::nullopt,
                           const std::optional<std::string>& error_message = std::nullopt) const;
    /// The start of an attempt: PENDING with the error columns cleared, started_at now and
    /// one more attempt counted. Throws for an unknown id.
    void start_attempt(std::int64_t job_id) const;
    /// The validated result now in place: its path, whatever the status. Throws for an unknown id.
    void record_saved_result(std::int64_t job_id, const std::filesystem::path& result_path) const;
    /// SUCCESS with the result path; clears the error columns. Throws for an unknown id.
    void complete_job(std::int64_t job_id, const std::filesystem::path& result_path) const;
    /// A status with a result path and an error; completed_at keeps its value.
    /// Throws for an unknown id.
    void record_result_error(std::int64_t job_id, JobStatus status, const std::filesystem::path& result_path,
                             std::string_view error_code, std::string_view error_message) const;

    /// The job made ready for one new generation on the user's request: PENDING, no result
    /// (the earlier one was put aside), no error; its attempts, times and events stay. The
    /// event REDO_REQUESTED with `message` is written in the same transaction. Throws for an
    /// unknown id.
    void request_redo(std::int64_t job_id, std::string_view message) const;

    /// All jobs ordered by id.
    std::vector<JobRecord> list_jobs() const;
    /// The job with this id, if there is one.
    std::optional<JobRecord> find_job(std::int64_t job_id) const;
    /// A page of jobs, newest first; the id of its last job is the next page's `before_id`.
    /// The id key makes each page one index range, however many jobs the file holds.
    std::vector<JobRecord> list_jobs_page(const JobPageQuery& query) const;
    /// How many jobs `filter` takes.
    std::int64_t count_jobs(const JobFilter& filter) const;
    /// The jobs made for a photograph of this file name, newest first.
    std::vector<JobRecord> find_jobs_by_name(std::string_view source_name) const;
    /// The message of the job's latest event of this type.
    std::optional<std::string> latest_event_message(std::int64_t job_id, std::string_view event_type) const;
    /// The same for each of `job_ids` that has such an event, in one query.
    std::map<std::int64_t, std::string> latest_event_messages(const std::vector<std::int64_t>& job_ids,
                                                              std::string_view event_type) const;

    /// Marks every job in one of IN_PROGRESS_STATUSES as STOPPED; returns how many.
    std::int64_t recover_interrupted_jobs() const;

    /// Inserts or replaces one setting.
    void set_setting(std::string_view key, std::string_view value) const;

    /// Appends one event; an absent job id is stored as NULL. A job id that
    /// names no job fails through the foreign key.
    void add_event(std::optional<std::int64_t> job_id, std::string_view level, std::string_view event_type,
                   std::string_view message) const;

    /// Names of all tables in the file, sorted, including sqlite_sequence.
    std::vector<std::string> table_names() const;

  private:
    std::filesystem::path _path;

    sqlite::Connection _open() const;
};

}  // namespace morvane
