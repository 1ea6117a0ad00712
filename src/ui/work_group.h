#pragma once
// The "작업" group: the prompt and the command buttons.

#include <QGroupBox>
#include <array>

class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;

namespace morvane::ui {

/// The command buttons, in their grid order (three columns, row by row).
enum class Command {
    OpenBrowser,
    CheckLogin,
    TestSelected,
    Stop,
    Exit,
    CloseBrowser,
    RefreshPhotos,
    StartAll,
    Pause,
    RetryFailed,
    OpenLogFolder,
    OpenInputFolder,
    OpenResultFolder,
    OpenCompletedFolder,
    OpenFailedFolder,
    OpenReport,
};
inline constexpr int COMMAND_COUNT = 16;

class WorkGroup : public QGroupBox {
    Q_OBJECT

  public:
    explicit WorkGroup(QWidget* parent = nullptr);

    QPushButton* button(Command command) const { return _buttons[static_cast<int>(command)]; }
    void set_enabled(Command command, bool enabled) const;
    bool is_enabled(Command command) const;

    /// The prompt field's text as the user left it (never above MAX_PROMPT_BYTES).
    QString prompt() const;
    /// Replaces the prompt field's text (bounded as typed text is).
    void set_prompt(const QString& text);
    /// Puts `widget` on the line of the "명령문" label, right of it.
    void add_beside_prompt_label(QWidget* widget);
    /// Whether the prompt holds more than blanks.
    bool has_prompt() const;

  signals:
    void commandClicked(Command command);
    void promptChanged();

  private:
    /// Cuts a prompt longer than MAX_PROMPT_BYTES back to the bound, then reports the change.
    void _keep_prompt_bounded();

    QPlainTextEdit* _prompt = nullptr;
    QHBoxLayout* _prompt_row = nullptr;
    std::array<QPushButton*, COMMAND_COUNT> _buttons{};
};

}  // namespace morvane::ui
