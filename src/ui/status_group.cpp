/*
 * Lays out a grid of captioned value labels above one progress bar and gives typed access to them.
 * The constructor walks a table of captions, object names and starting texts and stores each value
 * label under its table index, which is also the number of its StatusField, so later reads and
 * writes are plain array lookups. The widgets themselves hold the state; no copy of a text or
 * percentage is kept beside them.
 */
#include "ui/status_group.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace morvane::ui {
namespace {

constexpr int FIELDS_PER_ROW = 4;

struct FieldText {
    const char* caption;
    const char* name;
    const char* initial;
};
// Rows must stay in StatusField order, because the enumerator's number picks the label.
constexpr std::array<FieldText, STATUS_FIELD_COUNT> FIELDS = {{
    {"현재 파일명", "current_file", "-"},
    {"전체 사진 수", "total_count", "0"},
    {"대기 수", "pending_count", "0"},
    {"성공 수", "success_count", "0"},
    {"실패 수", "failed_count", "0"},
    {"현재 단계", "current_stage", "-"},
    {"전체 경과 시간", "total_elapsed", "-"},
    {"현재 단계 경과 시간", "stage_elapsed", "-"},
    {"최대 대기시간", "max_wait", "-"},
    {"남은 대기시간", "remaining_wait", "-"},
    {"마지막 오류", "last_error", "-"},
    {"예상 종료", "batch_estimate", "-"},
}};

}  // namespace

StatusGroup::StatusGroup(QWidget* parent) : QGroupBox(QStringLiteral("상태"), parent) {
    auto* grid = new QGridLayout(this);
    for (int index = 0; index < STATUS_FIELD_COUNT; ++index) {
        auto* cell = new QVBoxLayout;
        cell->addWidget(new QLabel(QString::fromUtf8(FIELDS[index].caption) + u':', this));
        auto* value = new QLabel(QString::fromUtf8(FIELDS[index].initial), this);
        value->setObjectName(QString::fromLatin1(FIELDS[index].name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        cell->addWidget(value);
        grid->addLayout(cell, index / FIELDS_PER_ROW, index % FIELDS_PER_ROW);
        _values[index] = value;
    }
    // One line of at most 480 pixels, so a long error text neither widens its column nor makes its
    // row taller.
    QLabel* last_error = _values[static_cast<int>(StatusField::LastError)];
    last_error->setWordWrap(false);
    last_error->setMaximumWidth(480);

    _progress = new QProgressBar(this);
    _progress->setObjectName("progress");
    _progress->setRange(0, 100);
    _progress->setValue(0);
    // The division rounds up to the first free row: (12 + 3) / 4 = 3, below rows 0 to 2.
    grid->addWidget(_progress, (STATUS_FIELD_COUNT + FIELDS_PER_ROW - 1) / FIELDS_PER_ROW, 0, 1,
                    FIELDS_PER_ROW);
}

void StatusGroup::set(StatusField field, const QString& value) const {
    _values[static_cast<int>(field)]->setText(value);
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
