#pragma once
// The prompts a user saved under a name in the window, kept in the runtime root
// (saved_prompts.json) so they are there after a restart.

#include <QString>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace morvane {

/// The file in `runtime_root` that holds the saved prompts.
std::filesystem::path saved_prompts_file(const std::filesystem::path& runtime_root);

/// The file cannot be read or written; what() names it and says why.
class SavedPromptsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SavedPrompt {
    QString name;
    QString text;

    bool operator==(const SavedPrompt&) const = default;
};

/// The saved prompts in the order they were first saved. Every change is written to the
/// file at once, whole or not at all.
class SavedPrompts {
  public:
    explicit SavedPrompts(std::filesystem::path file);

    /// Reads the file: none saved when it does not exist. A file that cannot be read or is
    /// damaged leaves the list empty and throws; it is not overwritten until the next change.
    void load();

    const std::vector<SavedPrompt>& prompts() const { return _prompts; }
    std::optional<QString> text_of(const QString& name) const;

    /// Saves `text` under `name` (trimmed, not empty), replacing a prompt of that name in
    /// its place. Throws SavedPromptsError when the file cannot be written; nothing changes then.
    void save(const QString& name, const QString& text);
    /// Removes the prompt `name`, if saved. Throws as save.
    void remove(const QString& name);

  private:
    void _write(const std::vector<SavedPrompt>& prompts) const;

    std::filesystem::path _file;
    std::vector<SavedPrompt> _prompts;
};

}  // namespace morvane
