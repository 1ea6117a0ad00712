#pragma once
// Job rows written straight into a database file, with the times and codes a test needs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::ui::test {

struct GeneratedJob {
    std::string name;
    std::string status = "SUCCESS";
    int attempts = 1;
    std::optional<std::string> started_at = "2027-01-03T03:37:09+00:00";
    std::optional<std::string> completed_at{};
    std::string updated_at = "2027-01-03T03:41:52+00:00";
    std::optional<std::string> code{};
    /// The photograph's path as recorded; input/NAME under `folder` when empty.
    std::filesystem::path source_path{};
    std::optional<std::filesystem::path> result_path{};
    std::int64_t size = 1000;
    /// A file whose content (size and SHA-256) the job takes instead of made-up values.
    std::optional<std::filesystem::path> content_of{};
    /// Where the job's photograph was moved, as its SOURCE_MOVED event tells.
    std::optional<std::filesystem::path> moved_to{};
};

/// Creates the schema where missing and appends `jobs` in order (so the last is the newest).
void insert_jobs(const std::filesystem::path& database, const std::filesystem::path& folder,
                 const std::vector<GeneratedJob>& jobs);

}  // namespace morvane::ui::test
