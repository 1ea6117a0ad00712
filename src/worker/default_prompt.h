#pragma once
// The prompt a run sends unless the user gives another, and the largest prompt any run takes.

#include <QString>
#include <cstddef>

namespace morvane {

/// The largest prompt, in UTF-8 bytes, that a run sends (the prompt file and the window's
/// field alike): far above any real instruction, far below what a composer types in time.
inline constexpr std::size_t MAX_PROMPT_BYTES = 256 * 1024;

/// `prompt` cut to at most MAX_PROMPT_BYTES of UTF-8, never inside a character.
QString bounded_prompt(const QString& prompt);

/// The seven Korean paragraphs, separated by one empty line, nothing after the last.
QString default_prompt();

}  // namespace morvane
