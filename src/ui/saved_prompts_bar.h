#pragma once
// Saved prompts beside the prompt field: a drop-down of named prompts that puts the chosen
// one into the field, "저장" to keep the field's text under a name, "삭제" to drop the
// chosen one.

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "config/saved_prompts.h"

class QComboBox;
class QPushButton;

namespace morvane::ui {

class SavedPromptsBar : public QWidget {
    Q_OBJECT

  public:
    /// Asks for the name to save under, `suggested` filled in; nothing when the user cancels.
    using NameAsker = std::function<std::optional<QString>(const QString& suggested)>;
    /// Asks a yes-or-no question.
    using Confirmer = std::function<bool(const QString& question)>;

    /// `file` holds the saved prompts; `prompt` gives the field's text that "저장" keeps.
    SavedPromptsBar(std::filesystem::path file, std::function<QString()> prompt, QWidget* parent = nullptr);

    /// Reads the saved prompts; the line to show when the file cannot be used.
    std::optional<QString> load();
    /// Replaces the dialogs (message boxes by default); a test answers itself.
    void set_name_asker(NameAsker ask) { _ask_name = std::move(ask); }
    void set_confirmer(Confirmer confirm) { _confirm = std::move(confirm); }

    const SavedPrompts& saved() const { return _saved; }

  signals:
    /// A saved prompt was chosen: its text belongs in the prompt field.
    void promptChosen(const QString& text);
    /// An error line to show.
    void errorOccurred(const QString& line);

  private:
    void _show_names(const QString& current);
    void _save();
    void _remove();
    void _update_buttons();

    SavedPrompts _saved;
    std::function<QString()> _prompt;
    NameAsker _ask_name;
    Confirmer _confirm;
    QComboBox* _names = nullptr;
    QPushButton* _save_button = nullptr;
    QPushButton* _remove_button = nullptr;
};

}  // namespace morvane::ui
