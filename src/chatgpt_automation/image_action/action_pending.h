#pragma once
// The bounded wait of an image that is finished but shows no linked control yet.

#include <chrono>
#include <string>
#include <string_view>

namespace morvane {

/// One image's pending record, keyed by its page identity.
struct GenerationActionPendingState {
    std::chrono::steady_clock::time_point first_pending_monotonic;
    int pending_poll_count = 0;
    int consecutive_timeout_count = 0;
    std::string last_scan_signature;
    bool recovery_attempted = false;  ///< the one recovery scan has been granted
};

/// What a pending poll allows: keep waiting, one more scan at once, or give up.
enum class GenerationActionPendingDecision { CONTINUE, RECOVERY_SCAN, TERMINAL_FAILURE };

/// The decision's name.
std::string_view to_string(GenerationActionPendingDecision decision);

}  // namespace morvane
