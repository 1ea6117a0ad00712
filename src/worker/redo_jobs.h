#pragma once
// A result made again on the user's explicit request: the photograph goes back into the
// input folder (with its prompt file), the current result is put aside in the output
// folder's "previous" folder, and the job is made ready for one new generation, its
// attempts and events kept. The window's pages and --batch --redo call the same operation;
// it runs while no photograph runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "database/database.h"
#include "models/models.h"

namespace morvane {

/// The event a job's source move writes, its message the path the photograph now lies at.
inline constexpr const char* SOURCE_MOVED_EVENT = "SOURCE_MOVED";

/// Where a redo looks for a job's files and where it puts them.
struct RedoFolders {
    std::filesystem::path input_dir;
    std::filesystem::path completed_dir;
    std::filesystem::path output_dir;
};

RedoFolders redo_folders(const AppConfig& config);

/// The folder a redo puts the current results aside in.
std::filesystem::path previous_results_dir(const RedoFolders& folders);

enum class RedoResult {
    REQUESTED,    ///< the job runs again in the next batch
    SOURCE_GONE,  ///< the photograph is nowhere to be found: nothing changed
    UNKNOWN_JOB,  ///< no job has that id: nothing changed
    FAILED,       ///< a file could not be moved or the job not written: nothing changed
};

/// How one job's redo went.
struct RedoOutcome {
    std::int64_t job_id = 0;
    std::string source_name;  ///< the photograph's file name as it was in the input folder
    RedoResult result = RedoResult::UNKNOWN_JOB;
    std::filesystem::path source;  ///< REQUESTED: where the photograph now lies in the input folder
    std::optional<std::filesystem::path> previous_result;  ///< where its current result was put aside
    std::string detail;  ///< FAILED: what failed (English, for the log and standard error)
};

/// Where the photograph of `job` lies now: where its source move put it, where it was
/// found, or any file of the input or completed folder with its content (size and SHA-256).
std::optional<std::filesystem::path> locate_job_source(const Database& database, const JobRecord& job,
                                                       const RedoFolders& folders);

/// Redoes each job in turn; each outcome is independent of the others.
std::vector<RedoOutcome> redo_jobs(const Database& database, const RedoFolders& folders,
                                   const std::vector<std::int64_t>& job_ids);

/// A --redo name that names no job; what() is the one line that says so.
class RedoNameError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// The job of each photograph name (the newest job made under it), in the given order and
/// each once. Throws RedoNameError for the first name no job has.
std::vector<std::int64_t> jobs_named(const Database& database, const std::vector<std::string>& names);

/// --batch --redo: redoes the photographs `names` before the batch runs, a line on `err`
/// for each. Returns 0 to go on with the batch, else the exit status: 2 (nothing changed)
/// when a name has no job or a named photograph is nowhere to be found, 1 when a file could
/// not be moved or the job not written (the redos before it stay done).
int redo_before_batch(const Database& database, const RedoFolders& folders,
                      const std::vector<std::string>& names, std::ostream& err);

}  // namespace morvane
