#pragma once
// The download collector's account of one collection: what it tried, what it
// found and where the result lies.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::collector {

/// A watched-folder file seen in the last poll of the folder strategy.
struct NativeCandidateRecord {
    std::string path;
    std::string name;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::optional<std::uint64_t> inode;
    std::string source;  ///< the folder's kind

    bool operator==(const NativeCandidateRecord&) const = default;
};

/// The collector's result. (The chat automation's smaller result of the same
/// name lives outside this namespace.)
struct DownloadResult {
    bool success = false;  ///< a validated result file exists in the output folder
    std::string strategy =
        "none";  ///< "playwright_save_as", "<kind>_download_copy", "playwright_download_path" or "none"
    std::optional<std::filesystem::path> source_path;       ///< file that was copied
    std::optional<std::filesystem::path> destination_path;  ///< the final result file
    std::string suggested_filename;                         ///< from the download event
    std::int64_t bytes = 0;                                 ///< size of the final result file
    std::string image_format;                               ///< upper case
    int width = 0;
    int height = 0;
    bool event_received = false;
    std::optional<std::string> event_failure;  ///< at most 500 characters
    bool save_as_attempted = false;
    bool save_as_succeeded = false;
    std::int64_t save_as_size = 0;
    std::optional<std::string> save_as_error;  ///< at most 500 characters
    bool save_as_empty_fallback = false;
    bool native_file_found = false;
    std::string selected_native_source = "none";  ///< a folder kind or "playwright_path"
    std::int64_t source_file_size = 0;
    std::int64_t output_file_size = 0;  ///< the temporary copy's size, later the final file's
    bool size_match = false;
    bool copied_to_output = false;
    bool download_path_available = false;
    int native_candidate_count = 0;
    std::vector<NativeCandidateRecord> native_candidates;
    std::vector<std::string> watched_directory_types;  ///< folder kinds after de-duplication
    std::vector<std::string> strategy_attempts;        ///< strategies tried on a concrete file, in order
    std::optional<std::string> error_code;             ///< last step failure; cleared on success
    std::optional<std::string> error_message;
    std::optional<std::filesystem::path>
        output_temp_path;          ///< temporary file currently owned by the collector
    double elapsed_seconds = 0.0;  ///< since construction, three decimals
};

}  // namespace morvane::collector
