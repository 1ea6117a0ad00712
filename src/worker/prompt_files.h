#pragma once
// Prompts read from text files: the batch's own (--prompt-file) and a photograph's, the
// UTF-8 file with its stem beside it, which replaces the batch prompt for that photograph.

#include <QString>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace morvane {

/// A prompt file that cannot be used; what() is one line naming it.
class PromptFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// The file's UTF-8 text without a leading byte-order mark, or nothing when it holds only
/// blanks. Throws PromptFileError when it cannot be read, is larger than MAX_PROMPT_BYTES
/// (read no further than that) or is not UTF-8.
std::optional<QString> read_prompt_text(const std::filesystem::path& file);

/// read_prompt_text for a file that must hold a prompt: blanks throw PromptFileError too.
QString read_prompt_file(const std::filesystem::path& file);

/// The photograph's own prompt: the text of its prompt file, or nothing when it has none
/// or the file holds only blanks (the batch prompt serves then). Throws PromptFileError as
/// read_prompt_text.
std::optional<QString> photo_prompt(const std::filesystem::path& photograph);

/// The prompt a photograph is sent with: its own, else `batch_prompt`. Throws as photo_prompt.
QString prompt_for_photograph(const std::filesystem::path& photograph, const QString& batch_prompt);

}  // namespace morvane
