/*
 * Lets the user pick, save and delete named prompts through a combo box and two buttons. The saved
 * collection is the source of truth: after a load, save or removal the box is refilled from it by
 * _show_names. Picking a name emits the stored text, while saving fetches the current text through
 * the callback given at construction. Failures while saving or removing go out as errorOccurred,
 * but load returns its problem to the caller.
 */
#include "ui/saved_prompts_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace morvane::ui {
namespace {

QString error_line(const SavedPromptsError& failure) {
    return QStringLiteral("SAVED_PROMPTS_ERROR: ") + QString::fromStdString(failure.what());
}

}  // namespace

SavedPromptsBar::SavedPromptsBar(std::filesystem::path file, std::function<QString()> prompt, QWidget* parent)
    : QWidget(parent), _saved(std::move(file)), _prompt(std::move(prompt)) {
    // The name question and the confirmation are kept as replaceable functions, so the save and
    // remove steps do not depend on the dialogs themselves.
    _ask_name = [this](const QString& suggested) -> std::optional<QString> {
        bool accepted = false;
        const QString name =
            QInputDialog::getText(this, QStringLiteral("명령문 저장"), QStringLiteral("이름:"),
                                  QLineEdit::Normal, suggested, &accepted);
        // Cancelling gives no value, which _save ignores silently; an accepted but blank name
        // gives a string and is reported as an error.
        if (!accepted) return std::nullopt;
        return name;
    };
    _confirm = [this](const QString& question) {
        return QMessageBox::question(this, QStringLiteral("Morvane"), question) == QMessageBox::Yes;
    };

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _names = new QComboBox(this);
    _names->setObjectName("saved_prompts");
    _names->setPlaceholderText(QStringLiteral("저장된 명령문"));
    _names->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _names->setMinimumContentsLength(12);
    _save_button = new QPushButton(QStringLiteral("저장"), this);
    _save_button->setObjectName("saved_prompt_save");
    _remove_button = new QPushButton(QStringLiteral("삭제"), this);
    _remove_button->setObjectName("saved_prompt_remove");
    layout->addWidget(_names, 1);
    layout->addWidget(_save_button);
    layout->addWidget(_remove_button);

    // activated fires on a user's choice and not on changes made by code. Refilling the box in
    // _show_names therefore does not emit promptChosen and overwrite the text being edited.
    connect(_names, &QComboBox::activated, this, [this](int index) {
        if (const std::optional<QString> text = _saved.text_of(_names->itemText(index)))
            emit promptChosen(*text);
        _update_buttons();
    });
    connect(_save_button, &QPushButton::clicked, this, &SavedPromptsBar::_save);
    connect(_remove_button, &QPushButton::clicked, this, &SavedPromptsBar::_remove);
    _update_buttons();
}

std::optional<QString> SavedPromptsBar::load() {
    std::optional<QString> problem;
    try {
        _saved.load();
    } catch (const SavedPromptsError& failure) {
        problem = error_line(failure);
    }
    // Runs after a failed load as well, so the box matches whatever the collection then holds.
    _show_names({});
    return problem;
}

void SavedPromptsBar::_show_names(const QString& current) {
    _names->clear();
    for (const SavedPrompt& prompt : _saved.prompts()) _names->addItem(prompt.name);
    // A name that is not in the list gives index -1, which selects nothing, shows the placeholder
    // and disables the remove button.
    _names->setCurrentIndex(_names->findText(current));
    _update_buttons();
}

// Nothing is stored until the text, the name and any replacement have been accepted. The prompt is
// tested trimmed but saved with its spacing intact, while the name is saved trimmed.
void SavedPromptsBar::_save() {
    const QString text = _prompt();
    if (text.trimmed().isEmpty()) {
        emit errorOccurred(QStringLiteral("저장할 명령문이 비어 있습니다."));
        return;
    }
    const std::optional<QString> asked = _ask_name(_names->currentText());
    if (!asked) return;
    const QString name = asked->trimmed();
    if (name.isEmpty()) {
        emit errorOccurred(QStringLiteral("명령문을 저장할 이름이 비어 있습니다."));
        return;
    }
    // The trimmed name is looked up, so " a " asks before replacing an existing "a".
    if (_saved.text_of(name) &&
        !_confirm(QStringLiteral("\"%1\" 명령문이 이미 있습니다. 지금 명령문으로 바꿀까요?").arg(name)))
        return;
    try {
        _saved.save(name, text);
    } catch (const SavedPromptsError& failure) {
        emit errorOccurred(error_line(failure));
        return;
    }
    _show_names(name);
}

void SavedPromptsBar::_remove() {
    const QString name = _names->currentText();
    // Also covers an empty selection, provided no prompt is stored under an empty name.
    if (!_saved.text_of(name)) return;
    if (!_confirm(QStringLiteral("\"%1\" 명령문을 삭제할까요?").arg(name))) return;
    try {
        _saved.remove(name);
    } catch (const SavedPromptsError& failure) {
        emit errorOccurred(error_line(failure));
        return;
    }
    // Nothing stays selected after a removal, so a second press cannot delete a neighbouring
    // prompt.
    _show_names({});
}

void SavedPromptsBar::_update_buttons() {
    _remove_button->setEnabled(_names->currentIndex() >= 0);
}

}  // namespace morvane::ui
