#pragma once
// Small records and enumerations shared by the subsystems.

#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

/// State of a job; the text of each value equals its name and is what the database stores.
enum class JobStatus {
    PENDING,
    UPLOADING,
    UPLOADED,
    SENDING,
    GENERATING,
    IMAGE_DETECTED,
    DOWNLOADING,
    SUCCESS,
    RETRY_WAIT,
    FAILED,
    STOPPED,
};

/// Every value in declaration order.
inline constexpr std::array<JobStatus, 11> ALL_JOB_STATUSES = {
    JobStatus::PENDING,    JobStatus::UPLOADING,      JobStatus::UPLOADED,    JobStatus::SENDING,
    JobStatus::GENERATING, JobStatus::IMAGE_DETECTED, JobStatus::DOWNLOADING, JobStatus::SUCCESS,
    JobStatus::RETRY_WAIT, JobStatus::FAILED,         JobStatus::STOPPED,
};

/// The statuses that mark an attempt as running; start-up recovery stops exactly these.
inline constexpr std::array<JobStatus, 5> IN_PROGRESS_STATUSES = {
    JobStatus::UPLOADING, JobStatus::SENDING, JobStatus::GENERATING, JobStatus::DOWNLOADING,
    JobStatus::IMAGE_DETECTED,
};

std::string_view to_string(JobStatus status);
/// The status named by `text`, or nothing for an unknown text.
std::optional<JobStatus> job_status_from_string(std::string_view text);
bool is_in_progress(JobStatus status);

enum class ErrorCategory { RECOVERABLE, STOP_REQUIRED };

std::string_view to_string(ErrorCategory category);

/// Identity of one input photograph. (`size`, `sha256`) is its content identity.
struct ImageFile {
    std::filesystem::path path;  ///< absolute, normalised
    std::int64_t size = 0;
    double modified_time = 0.0;  ///< seconds since the Unix epoch
    std::string sha256;          ///< 64 lower-case hexadecimal digits

    bool operator==(const ImageFile&) const = default;
    bool same_content(const ImageFile& other) const { return size == other.size && sha256 == other.sha256; }
};

/// Result of validating a photograph.
struct ImageValidation {
    ImageFile image;
    std::string format;  ///< decoder's format name upper-cased; empty when it names none
    int width = 0;
    int height = 0;

    bool operator==(const ImageValidation&) const = default;
};

/// Counts and identities read from the chat page at one moment.
struct MessageSnapshot {
    int user_message_count = 0;
    int assistant_message_count = 0;
    int page_image_count = 0;
    std::optional<std::string> last_assistant_identity;
    int total_image_count = 0;
    std::vector<std::string> image_fingerprints;
    int download_button_count = 0;
    std::optional<std::string> last_response_container_identity;

    bool operator==(const MessageSnapshot&) const = default;
};

/// In-memory form of one row of the jobs table, fields in column order.
struct JobRecord {
    std::int64_t id = 0;
    std::string source_path;
    std::string source_name;
    std::int64_t source_size = 0;
    double source_modified_time = 0.0;
    std::string source_hash;
    JobStatus status = JobStatus::PENDING;
    int attempt_count = 0;
    std::optional<std::string> result_path;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;

    bool operator==(const JobRecord&) const = default;
};

/// Whole seconds (fraction dropped, negative as 0) as HH:MM:SS, hours at least two digits.
QString format_elapsed(double seconds);

/// A moment as people read it: the computer's local time, "2027-01-03 12:37:09". Takes ISO
/// 8601 text with or without an offset (without one it is already local); any other text,
/// and the empty text, comes back as it is.
QString local_time_text(const QString& iso_text);

}  // namespace morvane
