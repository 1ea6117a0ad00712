#pragma once
// Log context of browser-control lines: only the stage is ever given.

#include <string>

#include "logger/logger.h"

namespace morvane {

inline logging::LogContext in_stage(std::string stage) {
    logging::LogContext context;
    context.stage = std::move(stage);
    return context;
}

}  // namespace morvane
