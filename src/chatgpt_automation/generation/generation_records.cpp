/*
 * Maps the two generation enums to fixed upper-case texts that match their enumerator names. Each
 * returned view points at a string literal, so it stays valid for the whole run.
 */
#include "chatgpt_automation/generation/generation_records.h"

namespace morvane {

std::string_view to_string(GenerationImageState state) {
    switch (state) {
        case GenerationImageState::PLACEHOLDER:
            return "PLACEHOLDER";
        case GenerationImageState::GENERATING:
            return "GENERATING";
        case GenerationImageState::STABILIZING:
            return "STABILIZING";
        case GenerationImageState::COMPLETED:
            return "COMPLETED";
        case GenerationImageState::INVALID:
            return "INVALID";
    }
    // Reached just by a value outside the enumerators, such as one cast from an integer.
    return "INVALID";
}

std::string_view to_string(GenerationMonitorStatus status) {
    switch (status) {
        case GenerationMonitorStatus::COMPLETED:
            return "COMPLETED";
        case GenerationMonitorStatus::TIMEOUT:
            return "TIMEOUT";
        case GenerationMonitorStatus::ERROR:
            return "ERROR";
        case GenerationMonitorStatus::CANCELLED:
            return "CANCELLED";
    }
    // An unlisted status reads as a failure, so it can't pass for COMPLETED.
    return "ERROR";
}

}  // namespace morvane
