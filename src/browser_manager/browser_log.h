#pragma once
// Helpers for the log lines of browser control.

#include <exception>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace morvane {

/// Log context with only the stage given, as every browser-control line has.
inline logging::LogContext in_stage(std::string stage) {
    logging::LogContext context;
    context.stage = std::move(stage);
    return context;
}

/// The failure's type name without namespace ("TimeoutError").
std::string failure_kind(const std::exception& failure);

/// A page address fit for a log line: scheme, host, port and path only. Never the raw
/// address, even when it cannot be parsed.
std::string loggable_url(std::string_view address);

/// The host name of an address in lower case; empty when it has none.
std::string url_host(std::string_view address);

/// `text` with ASCII letters in lower case.
std::string ascii_lowered(std::string text);

/// "true" or "false".
inline const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace morvane
