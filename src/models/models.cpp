/*
 * Turns job statuses into text and back, and formats durations and moments for display. Parsing
 * has no table of its own: it tries each entry of ALL_JOB_STATUSES against to_string, so a new
 * status must be added to both the array and the switch to be readable again.
 */
#include "models/models.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace morvane {

std::string_view to_string(JobStatus status) {
    switch (status) {
        case JobStatus::PENDING: return "PENDING";
        case JobStatus::UPLOADING: return "UPLOADING";
        case JobStatus::UPLOADED: return "UPLOADED";
        case JobStatus::SENDING: return "SENDING";
        case JobStatus::GENERATING: return "GENERATING";
        case JobStatus::IMAGE_DETECTED: return "IMAGE_DETECTED";
        case JobStatus::DOWNLOADING: return "DOWNLOADING";
        case JobStatus::SUCCESS: return "SUCCESS";
        case JobStatus::RETRY_WAIT: return "RETRY_WAIT";
        case JobStatus::FAILED: return "FAILED";
        case JobStatus::STOPPED: return "STOPPED";
    }
    return "PENDING";
}

std::optional<JobStatus> job_status_from_string(std::string_view text) {
    const auto* found = std::find_if(ALL_JOB_STATUSES.begin(), ALL_JOB_STATUSES.end(),
                                     [text](JobStatus status) { return to_string(status) == text; });
    if (found == ALL_JOB_STATUSES.end()) return std::nullopt;
    return *found;
}

bool is_in_progress(JobStatus status) {
    return std::find(IN_PROGRESS_STATUSES.begin(), IN_PROGRESS_STATUSES.end(), status) !=
           IN_PROGRESS_STATUSES.end();
}

std::string_view to_string(ErrorCategory category) {
    return category == ErrorCategory::STOP_REQUIRED ? "STOP_REQUIRED" : "RECOVERABLE";
}

QString format_elapsed(double seconds) {
    // Zero, negative, NaN and infinite values become 0 before the cast, which is undefined for
    // values an integer cannot hold.
    const long long whole = seconds > 0 && std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
    // 3661.9 gives 01:01:01. Hours do not wrap at a day: 360000 gives 100:00:00.
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString local_time_text(const QString& iso_text) {
    // Only the parser sees the trimmed text; input it rejects is returned with its spaces.
    const QDateTime moment = QDateTime::fromString(iso_text.trimmed(), Qt::ISODate);
    if (!moment.isValid()) return iso_text;
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace morvane
