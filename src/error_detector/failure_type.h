#pragma once
// The readable type name of a caught failure, as diagnostic lines write it ("error_type=").

#include <exception>
#include <string>

namespace morvane {

/// Demangled dynamic type of `failure`, e.g. "cdp::TimeoutError".
std::string failure_type_name(const std::exception& failure);

}  // namespace morvane
