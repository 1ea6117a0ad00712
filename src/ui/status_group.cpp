#include "ui/status_group.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ui/elided_label.h"

namespace morvane::ui {
namespace {

// Two rows of eight columns: the texts of any length take two columns each, the counts
// and times one, so a long value never pushes a short one out of sight.
constexpr int GRID_COLUMNS = 8;
constexpr int LAST_ERROR_MAX_WIDTH = 480;

struct FieldText {
    const char* caption;
    const char* name;
    const char* initial;
    int row;
    int column;
    int span;
};
constexpr std::array<FieldText, STATUS_FIELD_COUNT> FIELDS = {{
    {"현재 파일명", "current_file", "-", 0, 0, 2},
    {"전체 사진 수", "total_count", "0", 0, 4, 1},
    {"대기 수", "pending_count", "0", 0, 5, 1},
    {"성공 수", "success_count", "0", 0, 6, 1},
    {"실패 수", "failed_count", "0", 0, 7, 1},
    {"현재 단계", "current_stage", "-", 0, 2, 2},
    {"전체 경과 시간", "total_elapsed", "-", 1, 4, 1},
    {"현재 단계 경과 시간", "stage_elapsed", "-", 1, 5, 1},
    {"최대 대기시간", "max_wait", "-", 1, 6, 1},
    {"남은 대기시간", "remaining_wait", "-", 1, 7, 1},
    {"마지막 오류", "last_error", "-", 1, 0, 2},
    {"예상 종료", "batch_estimate", "-", 1, 2, 2},
}};

}  // namespace

StatusGroup::StatusGroup(QWidget* parent) : QGroupBox(QStringLiteral("상태"), parent) {
    auto* grid = new QGridLayout(this);
    for (int index = 0; index < STATUS_FIELD_COUNT; ++index) {
        const FieldText& field = FIELDS[index];
        auto* cell = new QVBoxLayout;
        cell->addWidget(new QLabel(QString::fromUtf8(field.caption) + u':', this));
        auto* value = new ElidedLabel(QString::fromUtf8(field.initial), this);
        value->setObjectName(QString::fromLatin1(field.name));
        cell->addWidget(value);
        grid->addLayout(cell, field.row, field.column, 1, field.span);
        _values[index] = value;
    }
    for (int column = 0; column < GRID_COLUMNS; ++column) grid->setColumnStretch(column, 1);
    _values[static_cast<int>(StatusField::LastError)]->setMaximumWidth(LAST_ERROR_MAX_WIDTH);

    _progress = new QProgressBar(this);
    _progress->setObjectName("progress");
    _progress->setRange(0, 100);
    _progress->setValue(0);
    grid->addWidget(_progress, 2, 0, 1, GRID_COLUMNS);
}

void StatusGroup::set(StatusField field, const QString& value) const {
    _values[static_cast<int>(field)]->set_text(value);
}

QString StatusGroup::text(StatusField field) const {
    return _values[static_cast<int>(field)]->text();
}

void StatusGroup::set_progress(int value) const {
    _progress->setValue(value);
}

int StatusGroup::progress() const {
    return _progress->value();
}

}  // namespace morvane::ui
