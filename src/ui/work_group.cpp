/*
 * Builds the prompt field and the command buttons and turns their raw widget signals into the
 * group's own. A click is reported as its Command, whose number also picks the button's table
 * entry, grid cell and slot in `_buttons`. Text changes, typed or set by code, pass through one
 * bounding step before `promptChanged` is emitted.
 */
#include "ui/work_group.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSizePolicy>
#include <QTextCursor>
#include <QVBoxLayout>

#include "worker/default_prompt.h"

namespace morvane::ui {
namespace {

// Four to a row: the buttons take four rows, not six, so the table below keeps its height.
constexpr int GRID_COLUMNS = 4;

struct CommandButton {
    const char* label;
    const char* name;
};
// Indexed by the value of Command, so both must keep the same order: entry 7 is "full_start"
// because StartAll is 7. Swapping two entries here alone would put a label on a button that emits
// another command. The names become the buttons' object names.
constexpr std::array<CommandButton, COMMAND_COUNT> COMMAND_BUTTONS = {{
    {"브라우저 열기", "open_browser"},
    {"로그인 확인", "check_login"},
    {"선택한 사진 1장 테스트", "single_test"},
    {"현재 작업 중지", "stop"},
    {"종료", "exit"},
    {"브라우저 닫기", "close_browser"},
    {"사진 목록 새로고침", "photo_refresh"},
    {"전체 시작", "full_start"},
    {"일시정지", "pause"},
    {"실패 항목 재시도", "retry_failed"},
    {"로그 폴더 열기", "log_folder_open"},
    {"입력 폴더 열기", "input_folder_open"},
    {"결과 폴더 열기", "result_folder_open"},
    {"완료 원본 폴더 열기", "completed_folder_open"},
    {"실패 원본 폴더 열기", "failed_folder_open"},
    {"보고서 열기", "report_open"},
}};

}  // namespace

WorkGroup::WorkGroup(QWidget* parent) : QGroupBox(QStringLiteral("작업"), parent) {
    auto* layout = new QVBoxLayout(this);
    _prompt_row = new QHBoxLayout;
    _prompt_row->addWidget(new QLabel(QStringLiteral("명령문"), this));
    _prompt_row->addStretch(1);
    layout->addLayout(_prompt_row);
    _prompt = new QPlainTextEdit(this);
    _prompt->setObjectName("prompt");
    _prompt->setPlainText(default_prompt());
    _prompt->setMaximumHeight(115);
    // Connected after the default text is in place, so filling the field during construction emits
    // no promptChanged.
    connect(_prompt, &QPlainTextEdit::textChanged, this, &WorkGroup::_keep_prompt_bounded);
    layout->addWidget(_prompt);

    auto* grid = new QGridLayout;
    for (int index = 0; index < COMMAND_COUNT; ++index) {
        auto* button = new QPushButton(QString::fromUtf8(COMMAND_BUTTONS[index].label), this);
        button->setObjectName(QString::fromLatin1(COMMAND_BUTTONS[index].name));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const auto command = static_cast<Command>(index);
        connect(button, &QPushButton::clicked, this, [this, command] { emit commandClicked(command); });
        // Integer division gives the row and the remainder the column: index 6 lands in row 1,
        // column 2.
        grid->addWidget(button, index / GRID_COLUMNS, index % GRID_COLUMNS);
        _buttons[index] = button;
    }
    layout->addLayout(grid);
}

void WorkGroup::set_enabled(Command command, bool enabled) const {
    button(command)->setEnabled(enabled);
}

bool WorkGroup::is_enabled(Command command) const {
    return button(command)->isEnabled();
}

void WorkGroup::add_beside_prompt_label(QWidget* widget) {
    widget->setParent(this);
    // Stretch 2 against the spacer's 1, so the widget takes the larger share of the spare width.
    _prompt_row->addWidget(widget, 2);
}

void WorkGroup::set_prompt(const QString& text) {
    _prompt->setPlainText(text);
}

QString WorkGroup::prompt() const {
    return _prompt->toPlainText();
}

void WorkGroup::_keep_prompt_bounded() {
    const QString text = _prompt->toPlainText();
    const QString bounded = bounded_prompt(text);
    // Compares lengths, not contents: a bounded text of equal length counts as unchanged.
    if (bounded.size() != text.size()) {
        // A paste past the bound keeps what fits; the cut re-enters here once, within the bound.
        _prompt->setPlainText(bounded);
        // Replacing the whole text puts the cursor at the start, so it is moved back to where
        // typing can go on.
        _prompt->moveCursor(QTextCursor::End);
        _prompt->setToolTip(QStringLiteral("명령문은 %1KB까지 입력할 수 있습니다.").arg(MAX_PROMPT_BYTES / 1024));
        return;
    }
    // Skipped by the call that made a cut, because the nested call has already emitted it for the
    // shortened text. A cut is thus reported once.
    emit promptChanged();
}

bool WorkGroup::has_prompt() const {
    return !_prompt->toPlainText().trimmed().isEmpty();
}

}  // namespace morvane::ui
