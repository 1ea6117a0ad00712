/*
 * Makes finished jobs ready to run again by moving files first and writing the database last. For
 * each job the photograph is located by its content, brought back to the input folder, its present
 * result put aside, and the request recorded; a guard object takes the moves back unless that
 * record was written. The command-line entry resolves every name and finds every photograph before
 * it starts the first redo, then turns the outcomes into lines and an exit status. No state is
 * kept between calls: the database and the folders hold it all.
 */
#include "worker/redo_jobs.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "config/runtime_paths.h"
#include "download_manager/download_manager.h"
#include "file_queue/file_queue.h"
#include "logger/logger.h"
#include "platform/folder_entries.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

const logging::LogContext REDO_LOG{.stage = "REDO"};

// Only the size and hash are filled in, which makes this a value to compare a file against, not a
// full description of the photograph.
ImageFile content_of(const JobRecord& job) {
    ImageFile image;
    image.size = job.source_size;
    image.sha256 = job.source_hash;
    return image;
}

bool holds_job_content(const fs::path& file, const JobRecord& job) {
    std::error_code error;
    if (file.empty() || !fs::is_regular_file(file, error)) return false;
    const auto size = fs::file_size(file, error);
    // The error is tested first: a failed file_size returns the largest unsigned value, which the
    // cast would turn into -1.
    if (error || static_cast<std::int64_t>(size) != job.source_size) return false;
    try {
        return holds_content(file, content_of(job));
    } catch (const ImageFileError&) {
        // A file whose content cannot be checked counts as no match, so the search can go on to
        // other candidates.
        return false;
    }
}

/// A photograph of `folder` with the job's content; the size is compared before any hashing.
std::optional<fs::path> find_by_content(const fs::path& folder, const JobRecord& job) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    try {
        for (const fs::path& entry : platform::folder_entries(folder)) {
            if (has_supported_extension(entry) && holds_job_content(entry, job)) return entry;
        }
    } catch (const std::exception& failure) {
        // A folder that fails part way counts as one without the photograph, and locate_job_source
        // goes on to its next folder.
        logging::warning(std::string("A folder could not be searched for a photograph: ") + failure.what(),
                         REDO_LOG);
    }
    return std::nullopt;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // The folders themselves are compared, not their spelling, so a relative and an absolute path
    // to one folder match. An error, such as a missing folder, counts as different.
    const bool same = fs::equivalent(a, b, error);
    return !error && same;
}

std::string redo_message(const fs::path& source, const std::optional<fs::path>& previous) {
    std::string message = "source=" + paths::utf8_string(source);
    if (previous) message += " previous_result=" + paths::utf8_string(*previous);
    return message;
}

/// Moves made for one redo, undone in reverse order unless the redo goes through.
class MoveUndo {
  public:
    ~MoveUndo() {
        if (_kept) return;
        for (auto move = _moves.rbegin(); move != _moves.rend(); ++move) {
            // Each undo has its own try: an exception must not leave a destructor, and one move
            // that cannot be taken back must not keep the others from being tried.
            try {
                move->second(move->first);
            } catch (const std::exception& failure) {
                logging::error(std::string("A redo's move could not be undone: ") + failure.what(), REDO_LOG);
            }
        }
    }
    void add(fs::path moved, std::function<void(const fs::path&)> undo) {
        _moves.emplace_back(std::move(moved), std::move(undo));
    }
    void keep() { _kept = true; }

  private:
    std::vector<std::pair<fs::path, std::function<void(const fs::path&)>>> _moves;
    // False until the request is written, so every earlier way out of redo_job, an exception
    // included, takes the moves back.
    bool _kept = false;
};

RedoOutcome redo_job(const Database& database, const RedoFolders& folders, std::int64_t job_id) {
    RedoOutcome outcome;
    outcome.job_id = job_id;
    const std::optional<JobRecord> job = database.find_job(job_id);
    // The outcome still holds its default result, UNKNOWN_JOB.
    if (!job) return outcome;
    outcome.source_name = job->source_name;
    const std::optional<fs::path> source = locate_job_source(database, *job, folders);
    if (!source) {
        outcome.result = RedoResult::SOURCE_GONE;
        logging::warning(
            "[REDO] job_id=" + std::to_string(job_id) + " source=" + job->source_name + " result=SOURCE_GONE",
            REDO_LOG);
        return outcome;
    }
    // Declared outside the try so that it outlives the catch: after a failure the moves are undone
    // when the function returns, with the outcome already filled in.
    MoveUndo undo;
    try {
        fs::path in_input = *source;
        // A photograph already in the input folder stays where it is, under its present name, and
        // leaves nothing to undo.
        if (!same_folder(source->parent_path(), folders.input_dir)) {
            // The name asked for is the job's own, not the one the file has now; the returned path
            // is what counts from here on.
            in_input = move_photograph(*source, folders.input_dir, paths::path_from_utf8(job->source_name));
            const fs::path back_to = source->parent_path();
            const fs::path back_name = source->filename();
            // Captured by value, because the undo runs after this block's variables are gone.
            undo.add(in_input, [back_to, back_name](const fs::path& moved) {
                move_photograph(moved, back_to, back_name);
            });
        }
        std::optional<fs::path> previous;
        if (job->result_path && !job->result_path->empty()) {
            const fs::path result = paths::path_from_utf8(*job->result_path);
            std::error_code error;
            // A recorded result that no longer exists is no obstacle: nothing is put aside and
            // previous stays empty.
            if (fs::is_regular_file(result, error)) {
                previous = move_file_into(result, previous_results_dir(folders), result.filename());
                undo.add(*previous, [result](const fs::path& moved) {
                    move_file_into(moved, result.parent_path(), result.filename());
                });
            }
        }
        // The request is written after both moves, so a refused write can still be answered by
        // putting the files back. Written earlier, it could leave a job marked for a redo whose
        // photograph never reached the input folder.
        database.request_redo(job_id, redo_message(in_input, previous));
        undo.keep();
        outcome.result = RedoResult::REQUESTED;
        outcome.source = in_input;
        outcome.previous_result = previous;
        logging::info("[REDO] job_id=" + std::to_string(job_id) + " " + redo_message(in_input, previous) +
                          " result=REQUESTED",
                      REDO_LOG);
    } catch (const std::exception& failure) {
        outcome.result = RedoResult::FAILED;
        outcome.detail = failure.what();
        logging::error("[REDO] job_id=" + std::to_string(job_id) + " result=FAILED error=" + failure.what(),
                       REDO_LOG);
    }
    return outcome;
}

}  // namespace

RedoFolders redo_folders(const AppConfig& config) {
    return {config.input_dir, config.completed_dir, config.output_dir};
}

fs::path previous_results_dir(const RedoFolders& folders) {
    return folders.output_dir / "previous";
}

std::optional<fs::path> locate_job_source(const Database& database, const JobRecord& job,
                                          const RedoFolders& folders) {
    // The move after its success, or the one a later scan finished for it.
    for (const char* event : {SOURCE_MOVED_EVENT, "SOURCE_MOVE_FINISHED"}) {
        if (const std::optional<std::string> moved = database.latest_event_message(job.id, event)) {
            // A recorded path is only a hint. After an earlier redo took the photograph away, the
            // old event still names the former place, and the content check rejects it.
            if (const fs::path path = paths::path_from_utf8(*moved); holds_job_content(path, job)) return path;
        }
    }
    if (const fs::path path = paths::path_from_utf8(job.source_path); holds_job_content(path, job))
        return path;
    // The known places are tried before the folder search, which may have to hash every file of
    // the same size.
    if (const fs::path path = folders.input_dir / paths::path_from_utf8(job.source_name);
        holds_job_content(path, job))
        return path;
    // The input folder comes first, so with a copy in both folders redo_job has nothing to move.
    for (const fs::path& folder : {folders.input_dir, folders.completed_dir}) {
        if (std::optional<fs::path> found = find_by_content(folder, job)) return found;
    }
    return std::nullopt;
}

std::vector<RedoOutcome> redo_jobs(const Database& database, const RedoFolders& folders,
                                   const std::vector<std::int64_t>& job_ids) {
    std::vector<RedoOutcome> outcomes;
    outcomes.reserve(job_ids.size());
    for (const std::int64_t job_id : job_ids) outcomes.push_back(redo_job(database, folders, job_id));
    return outcomes;
}

std::vector<std::int64_t> jobs_named(const Database& database, const std::vector<std::string>& names) {
    std::vector<std::int64_t> ids;
    for (const std::string& name : names) {
        const std::vector<JobRecord> jobs = database.find_jobs_by_name(name);
        if (jobs.empty()) throw RedoNameError("--redo " + name + ": no photograph of that name has a job");
        // Two names can lead to the same job, and a second redo of it must not follow the first:
        // ids 7, 9, 7 become 7, 9.
        if (std::find(ids.begin(), ids.end(), jobs.front().id) == ids.end()) ids.push_back(jobs.front().id);
    }
    return ids;
}

int redo_before_batch(const Database& database, const RedoFolders& folders,
                      const std::vector<std::string>& names, std::ostream& err) {
    std::vector<std::int64_t> ids;
    try {
        ids = jobs_named(database, names);
        // Every photograph is found before any is moved, so a request that cannot be met
        // changes nothing.
        for (const std::int64_t id : ids) {
            const std::optional<JobRecord> job = database.find_job(id);
            // A job that is gone by now passes this check; its redo then ends as UNKNOWN_JOB and
            // gives status 1 below.
            if (job && !locate_job_source(database, *job, folders)) {
                err << "error: --redo " << job->source_name
                    << ": the photograph is in neither the input nor the completed folder; nothing was "
                       "changed\n";
                return 2;
            }
        }
    } catch (const RedoNameError& failure) {
        // Only an unknown name becomes status 2 here; any other exception leaves the function,
        // still before a file was moved.
        err << "error: " << failure.what() << "\n";
        return 2;
    }
    // Each photograph is located again inside its redo, so one that vanished since the check above
    // ends as SOURCE_GONE.
    for (const RedoOutcome& outcome : redo_jobs(database, folders, ids)) {
        if (outcome.result != RedoResult::REQUESTED) {
            // Only a FAILED outcome is given a detail; without one, the photograph or its job was
            // no longer found.
            err << "error: --redo " << outcome.source_name
                << ": the photograph could not be made ready again: "
                << (outcome.detail.empty() ? std::string("it is gone") : outcome.detail) << "\n";
            return 1;
        }
        err << "redo: " << outcome.source_name << " runs again as "
            << paths::utf8_string(outcome.source.filename());
        if (outcome.previous_result)
            err << "; its result is kept as " << paths::utf8_string(*outcome.previous_result);
        err << "\n";
    }
    err.flush();
    return 0;
}

}  // namespace morvane
