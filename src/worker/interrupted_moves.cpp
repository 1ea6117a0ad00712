/*
 * Looks up scanned photographs by content in the job database and moves the source of each
 * succeeded job into the completed folder. source_completion supplies the database and folder
 * paths, or nothing when moving is switched off. finish_interrupted_moves then treats each file by
 * itself: job lookup, result check, move, and last an event row. A failed lookup ends the loop,
 * while a failed move or event row costs only that one step.
 */
#include "worker/interrupted_moves.h"

#include "database/database.h"
#include "download_manager/download_manager.h"
#include "logger/logger.h"
#include "path_text/path_text.h"

namespace morvane {
namespace {

const logging::LogContext SCAN_LOG{.stage = "SOURCE_MOVE"};

/// The job's saved result when it succeeded and the result is still there.
bool succeeded_with_result(const JobRecord& job) {
    // The error_code overload does not throw, so a result that cannot be examined counts as gone
    // and its source stays in place.
    if (job.status != JobStatus::SUCCESS || !job.result_path || job.result_path->empty()) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(path_text::from_utf8(*job.result_path), error);
}

}  // namespace

std::optional<SourceCompletion> source_completion(const AppConfig& config,
                                                  const std::filesystem::path& runtime_root) {
    if (!config.move_source_after_success) return std::nullopt;
    return SourceCompletion{runtime_root / "data" / "morvane.db", config.completed_dir};
}

std::vector<FinishedMove> finish_interrupted_moves(const SourceCompletion& completion,
                                                   const std::vector<ImageFile>& files) {
    std::vector<FinishedMove> moved;
    std::error_code missing;
    if (files.empty() || !std::filesystem::is_regular_file(completion.database_file, missing)) return moved;
    const Database database(completion.database_file);
    for (const ImageFile& file : files) {
        std::optional<JobRecord> job;
        try {
            // Size and hash identify the photograph, so a renamed file still finds its job.
            if (const auto id = database.find_job_id(file.size, file.sha256)) job = database.find_job(*id);
        } catch (const std::exception& failure) {
            logging::exception("Finished jobs could not be read; no source is moved by this scan", failure,
                               SCAN_LOG);
            // Moves made earlier in the loop have already happened, so they are still returned.
            return moved;
        }
        if (!job || !succeeded_with_result(*job)) continue;
        try {
            const std::filesystem::path to =
                move_photograph(file.path, completion.completed_dir, file.path.filename());
            logging::info("[SOURCE_MOVE_FINISHED] job_id=" + std::to_string(job->id) +
                              " source=" + path_text::to_utf8(file.path) +
                              " moved_to=" + path_text::to_utf8(to) + " reason=success_without_move",
                          SCAN_LOG);
            moved.push_back({file.path, to});
        } catch (const std::exception& failure) {
            logging::exception(
                "The source of a finished job could not be moved: " + path_text::to_utf8(file.path), failure,
                SCAN_LOG);
            // Without this, moved.back() below would name an earlier photograph's move, or read an
            // empty vector.
            continue;
        }
        // The file has already moved, so a failed event row is only logged and the move stays in
        // the returned list.
        try {
            database.add_event(job->id, "INFO", "SOURCE_MOVE_FINISHED", path_text::to_utf8(moved.back().to));
        } catch (const std::exception& failure) {
            logging::warning(
                std::string("Event not recorded event=SOURCE_MOVE_FINISHED error=") + failure.what(),
                SCAN_LOG);
        }
    }
    return moved;
}

}  // namespace morvane
