#pragma once
// The log stages of the automation's steps, shared by the files of each step.

#include <optional>
#include <string>

#include "logger/logger.h"

namespace morvane::stages {

inline logging::LogContext named(const char* stage) {
    return {std::nullopt, std::nullopt, std::string(stage)};
}

inline const logging::LogContext OPEN_STAGE = named("OPEN_CHATGPT");
inline const logging::LogContext LOGIN_CHECK_STAGE = named("LOGIN_CHECK");
inline const logging::LogContext NEW_CHAT_STAGE = named("NEW_CHAT");
inline const logging::LogContext PROMPT_INPUT_STAGE = named("PROMPT_INPUT");
inline const logging::LogContext SNAPSHOT_STAGE = named("SNAPSHOT");
inline const logging::LogContext GENERATION_STATE_STAGE = named("GENERATION_STATE");
inline const logging::LogContext DETECTION_STAGE = named("IMAGE_DETECTION");
inline const logging::LogContext DETECTED_STAGE = named("IMAGE_DETECTED");
inline const logging::LogContext ERROR_CHECK_STAGE = named("ERROR_CHECK");
inline const logging::LogContext IMAGE_ACTION_STAGE = named("IMAGE_ACTION");
inline const logging::LogContext DIAGNOSTIC_STAGE = named("GENERATION_DIAGNOSTIC");

}  // namespace morvane::stages
