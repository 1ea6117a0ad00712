#pragma once
// Results of the two page-side share scans: the one anchored at an image and the
// page-wide one kept for cycles without an image candidate.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "generated_image_download/image_trigger_candidate.h"

namespace morvane {

/// Schema word of the image-anchored scan's result.
inline constexpr std::string_view IMAGE_ACTION_BATCH_SCHEMA = "generated_image_action_batch_v1";

/// `_find_generated_image_action_batch`.
struct ImageActionBatchScan {
    std::optional<ClassifiedImageTriggerCandidate> candidate;  ///< the best linked control
    std::string scan_signature;  ///< changes when a control appears, moves or changes its verdict
    bool supported = false;      ///< false: the page cannot run the scan; use the region scan
    bool timed_out = false;      ///< the driver's time-out ended the scan
};

/// `_direct_share_action_scan`.
struct DirectShareScan {
    enum class Status { FOUND, NONE, UNKNOWN };
    Status status = Status::NONE;  ///< UNKNOWN: the page could not be read; wait for the next cycle
    std::optional<ClassifiedImageTriggerCandidate> candidate;
    std::string fallback_selector;
};

/// "found", "none" or "unknown".
std::string_view to_string(DirectShareScan::Status status);

/// The batch scan's signature over its observations ("{stableId}|{aria}|{reason}|{x}|{y}").
std::string batch_scan_signature(const nlohmann::json& observations);

}  // namespace morvane
