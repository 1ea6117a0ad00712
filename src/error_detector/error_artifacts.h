#pragma once
// Diagnostic folders: for one failure, a full-page screenshot, the page's HTML and
// error.json, a report with a fixed set of keys. Cookies, storage and network traffic
// are never saved; page texts read for checks appear only as lengths.

#include <QDateTime>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_detector/error_report_fields.h"

namespace cdp {
class Page;
}

namespace morvane {

/// What one report says. The first three members are required; the context members
/// default to absent or empty text, and every other field is null unless set in `fields`.
struct ErrorArtifactRequest {
    std::string selector_name;
    std::vector<std::string> selector_candidates;
    std::string error_message;

    std::optional<std::int64_t> job_id;
    std::string source_name;
    std::string current_stage;
    std::string error_code;
    std::string error_category;

    ReportFields fields;
};

/// Writes a new diagnostic folder under `errors_root` (created when missing) and returns
/// its path. `page` may be null or closed: the screenshot and HTML are then skipped with a
/// log line, and error.json is still written. Failing to create the folder or to write
/// error.json throws (std::filesystem::filesystem_error or std::runtime_error).
std::filesystem::path save_error_artifacts(cdp::Page* page, const std::filesystem::path& errors_root,
                                           const ErrorArtifactRequest& request);

/// The photograph's file name without its last extension, reduced to ASCII letters and
/// digits, Hangul syllables, ".", "_" and "-" (each other run becomes one "_"), with dots
/// and underscores trimmed from both ends. May be empty.
std::string safe_source_name(std::string_view source_name);

/// "YYYYMMDD_HHMMSS", followed by "_" and the safe source name when that is not empty.
std::string diagnostic_folder_name(const QDateTime& local_time, std::string_view source_name);

/// Creates and returns the first free folder among `base_name`, `base_name_2`, `base_name_3` ...
/// under `errors_root`. Creation is the test for "free", so two writers never share a folder.
std::filesystem::path create_diagnostic_folder(const std::filesystem::path& errors_root,
                                               const std::string& base_name);

/// ISO 8601 local time to the second with its UTC offset, e.g. "2026-03-01T14:05:09+09:00".
std::string iso_timestamp_with_offset(const QDateTime& local_time);

/// The report object with every key in file order; `current_url` is written as given.
nlohmann::ordered_json build_error_report(const ErrorArtifactRequest& request, const QDateTime& local_time,
                                          const std::string& current_url);

/// The report as it is written to error.json: 2-space indent, non-ASCII kept, final line break.
std::string serialize_error_report(const nlohmann::ordered_json& report);

}  // namespace morvane
