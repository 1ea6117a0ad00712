#include "ui/file_table.h"

#include <QHeaderView>

namespace morvane::ui {
namespace {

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

}  // namespace

FileTable::FileTable(QWidget* parent) : QTableWidget(0, COLUMNS, parent) {
    setObjectName("file_table");
    setHorizontalHeaderLabels({QStringLiteral("번호"), QStringLiteral("원본 파일명"), QStringLiteral("상태"),
                               QStringLiteral("시도 횟수"), QStringLiteral("결과 파일명"),
                               QStringLiteral("처리 시작 시간"), QStringLiteral("완료 시간"),
                               QStringLiteral("오류 내용")});
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setVisible(false);  // the "번호" column numbers the rows
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMinimumHeight(180);
}

void FileTable::show_rows(const std::vector<BatchRow>& rows) {
    setRowCount(static_cast<int>(rows.size()));
    for (int index = 0; index < rowCount(); ++index) show_row(index, rows[static_cast<std::size_t>(index)]);
}

void FileTable::show_row(int index, const BatchRow& row) {
    if (index < 0 || index >= rowCount()) return;
    set_cell(index, NUMBER, QString::number(index + 1), Qt::AlignCenter);
    set_cell(index, SOURCE_NAME, row.source_name);
    set_cell(index, STATUS, row.status);
    set_cell(index, ATTEMPTS, QString::number(row.attempt_count));
    set_cell(index, RESULT_NAME, row.result_name);
    set_cell(index, STARTED_AT, row.started_at);
    set_cell(index, COMPLETED_AT, row.completed_at);
    set_cell(index, ERROR_TEXT, row.error_message);
}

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
}

}  // namespace morvane::ui
