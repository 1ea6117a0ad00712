#pragma once
// The collector's names for the shared path <-> UTF-8 <-> QString rule.

#include "path_text/path_text.h"

namespace morvane::collector {

inline std::string utf8(const std::filesystem::path& path) { return path_text::to_utf8(path); }

inline std::filesystem::path path_from_utf8(std::string_view text) { return path_text::from_utf8(text); }

inline QString to_qt(const std::filesystem::path& path) { return path_text::to_qstring(path); }

}  // namespace morvane::collector
