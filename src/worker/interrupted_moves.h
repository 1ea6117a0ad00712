#pragma once
// A success whose source move was cut off (the program killed between the job's end row and
// the move) is finished by the next scan: the photograph leaves the input folder as its
// success promised, instead of staying there for good as a job nothing runs again.

#include <filesystem>
#include <optional>
#include <vector>

#include "config/app_config.h"
#include "config/runtime_paths.h"
#include "models/models.h"

namespace morvane {

/// Where a scan looks up the jobs, and where a finished photograph's source goes.
struct SourceCompletion {
    std::filesystem::path database_file;
    std::filesystem::path completed_dir;
};

/// The completion a scan does under `config`: none when sources stay in the input folder.
std::optional<SourceCompletion> source_completion(
    const AppConfig& config, const std::filesystem::path& runtime_root = paths::runtime_root());

/// A source moved by `finish_interrupted_moves`: from where, to where.
struct FinishedMove {
    std::filesystem::path from;
    std::filesystem::path to;
};

/// Moves into the completed folder every scanned photograph whose job succeeded and whose
/// result is still in place. A database that cannot be read moves nothing (logged); a move
/// that fails leaves that photograph where it is (logged).
std::vector<FinishedMove> finish_interrupted_moves(const SourceCompletion& completion,
                                                   const std::vector<ImageFile>& files);

}  // namespace morvane
