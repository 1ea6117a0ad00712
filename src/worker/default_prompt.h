#pragma once
// The prompt a run sends unless the user gives another.

#include <QString>

namespace morvane {

/// The seven Korean paragraphs, separated by one empty line, nothing after the last.
QString default_prompt();

}  // namespace morvane
