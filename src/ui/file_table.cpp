#include "ui/file_table.h"

#include <QHeaderView>
#include <QStyle>
#include <algorithm>

#include "models/models.h"
#include "ui/column_fit.h"

namespace morvane::ui {
namespace {

// The values are column positions and must follow the order of the header labels; COLUMNS comes
// last so that it equals their number, 8.
enum Column {
    NUMBER,
    SOURCE_NAME,
    STATUS,
    ATTEMPTS,
    RESULT_NAME,
    STARTED_AT,
    COMPLETED_AT,
    ERROR_TEXT,
    COLUMNS
};

/// The longest part of a photograph's own prompt a tooltip shows.
constexpr qsizetype PROMPT_TOOLTIP_CHARACTERS = 2000;

/// A name column is never narrower than this while it has to give up width, and never
/// wider than that while the error text needs room.
constexpr int MIN_NAME_WIDTH = 120;
constexpr int MAX_NAME_WIDTH = 240;

}  // namespace

FileTable::FileTable(QWidget* parent) : QTableWidget(0, COLUMNS, parent) {
    setObjectName("file_table");
    setHorizontalHeaderLabels({QStringLiteral("번호"), QStringLiteral("원본 파일명"), QStringLiteral("상태"),
                               QStringLiteral("시도 횟수"), QStringLiteral("결과 파일명"),
                               QStringLiteral("처리 시작 시간"), QStringLiteral("완료 시간"),
                               QStringLiteral("오류 내용")});
    // Sized to their contents until the user sizes a column; the error text takes the rest.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setTextElideMode(Qt::ElideRight);
    // The stretching column follows the table's width; only a column the user drags counts.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (!_fitting && column != ERROR_TEXT) _sized_by_user = true;
    });
    setWordWrap(false);
    // Only these may be cut off (with the whole text as tooltip); the others always fit.
    setProperty("elided_columns", QVariantList{SOURCE_NAME, RESULT_NAME, ERROR_TEXT});
    verticalHeader()->setVisible(false);  // the "번호" column numbers the rows
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows at once for a redo; the current row is the one a single test runs.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMinimumHeight(180);
}

void FileTable::show_rows(const std::vector<BatchRow>& rows) {
    setRowCount(static_cast<int>(rows.size()));
    for (int index = 0; index < rowCount(); ++index) fill_row(index, rows[static_cast<std::size_t>(index)]);
    fit_columns();
}

void FileTable::show_row(int index, const BatchRow& row) {
    if (index < 0 || index >= rowCount()) return;
    fill_row(index, row);
    fit_columns();
}

void FileTable::fill_row(int index, const BatchRow& row) {
    set_cell(index, NUMBER, QString::number(index + 1), Qt::AlignCenter);
    set_cell(index, SOURCE_NAME, row.source_name);
    mark_own_prompt(index, row);
    set_cell(index, STATUS, row.status);
    set_cell(index, ATTEMPTS, QString::number(row.attempt_count));
    set_cell(index, RESULT_NAME, row.result_name);
    set_cell(index, STARTED_AT, local_time_text(row.started_at));
    set_cell(index, COMPLETED_AT, local_time_text(row.completed_at));
    set_cell(index, ERROR_TEXT, row.error_message);
}

void FileTable::mark_own_prompt(int index, const BatchRow& row) {
    QTableWidgetItem* cell = item(index, SOURCE_NAME);
    if (row.own_prompt.isEmpty()) {
        cell->setIcon({});
        return;
    }
    if (!row.own_prompt_usable) {
        cell->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
        cell->setToolTip(row.source_name + QStringLiteral("\n\n명령문 파일을 사용할 수 없습니다: ") +
                         row.own_prompt);
        return;
    }
    cell->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    QString shown = row.own_prompt.trimmed();
    if (shown.size() > PROMPT_TOOLTIP_CHARACTERS)
        shown = shown.left(PROMPT_TOOLTIP_CHARACTERS) + QStringLiteral("…");
    cell->setToolTip(row.source_name + QStringLiteral("\n\n이 사진의 명령문:\n") + shown);
}

void FileTable::restore_columns(const QByteArray& state) {
    if (state.isEmpty()) return;
    _fitting = true;
    _sized_by_user = horizontalHeader()->restoreState(state);
    _fitting = false;
}

QByteArray FileTable::columns_to_remember() const {
    return _sized_by_user ? horizontalHeader()->saveState() : QByteArray();
}

void FileTable::fit_columns() {
    if (_sized_by_user) return;
    _fitting = true;
    // The names give up width first, the result's before the source's; the error text keeps
    // a quarter of the table.
    morvane::ui::fit_columns(*this, {.fixed = {},
                                     .shrinkable = {RESULT_NAME, SOURCE_NAME},
                                     .max_width = MAX_NAME_WIDTH,
                                     .min_width = MIN_NAME_WIDTH,
                                     .last_column_share = 4});
    _fitting = false;
}

void FileTable::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    fit_columns();
}

std::vector<int> FileTable::selected_rows(int row_count) const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        if (index.row() < row_count) rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Without a current cell currentRow() is -1, which gives nothing, as does a row beyond the
// caller's list: index 5 is out for a list of 5 rows.
std::optional<int> FileTable::selected_row(int row_count) const {
    const int row = currentRow();
    if (row < 0 || row >= row_count) return std::nullopt;
    return row;
}

void FileTable::set_cell(int row, int column, const QString& text, Qt::Alignment alignment) {
    QTableWidgetItem* cell = item(row, column);
    if (cell == nullptr) {
        // The table owns the cell once it is set.
        cell = new QTableWidgetItem;
        cell->setTextAlignment(alignment);
        setItem(row, column, cell);
    }
    cell->setText(text);
    // A cell too narrow for its text shows it cut off; the tooltip has it whole.
    cell->setToolTip(text);
}

}  // namespace morvane::ui
