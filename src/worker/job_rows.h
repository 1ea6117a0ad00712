#pragma once
// The writes that make a job row tell how its photograph ended, kept truthful while another
// program holds the database's lock: retried while the database is busy, and an end that
// still cannot be written is kept and written before the worker goes on or ends.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "models/models.h"

namespace morvane {

/// How a photograph's job ended, as the run reported it. A success (SUCCESS with its
/// result) is an end like any other, so an end kept earlier never overwrites it.
struct JobEnd {
    std::int64_t job_id = 0;
    JobStatus status = JobStatus::FAILED;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    /// The result saved before the end; the row keeps it, so no later run makes another.
    std::optional<std::filesystem::path> result_path;
};

class JobRows {
  public:
    /// The pause between two tries of a write the database refused as busy.
    static constexpr std::chrono::milliseconds RETRY_PAUSE{250};

    explicit JobRows(const Database& database) : _database(database) {}

    /// Runs `write`, again while the database refuses it as busy, until `patience` has
    /// passed; the last busy failure, and any other failure at once, propagates.
    void write(const std::function<void()>& write, std::chrono::milliseconds patience) const;

    /// Writes the end (after any kept for the same job is dropped); when the database stays
    /// busy for `patience` the end is kept for `flush`. Any other failure propagates.
    void end(const JobEnd& end, std::chrono::milliseconds patience);

    /// Writes the kept ends in their order, waiting at most `patience` for a busy database;
    /// true when none is left. A failure other than busy drops that end and is logged.
    bool flush(std::chrono::milliseconds patience);

    /// Writes the end at once (after any kept for the same job is dropped), every failure
    /// propagating: for an end the photograph's run must not outlive unwritten (a success).
    void end_now(const JobEnd& end, std::chrono::milliseconds patience);

    bool has_kept_ends() const { return !_kept.empty(); }

  private:
    void _write_end(const JobEnd& end) const;

    const Database& _database;
    std::vector<JobEnd> _kept;
};

}  // namespace morvane
