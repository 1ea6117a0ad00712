#pragma once
// The table of the input folder's photographs: one row per photograph, as the
// run logic reports them.

#include <QTableWidget>
#include <vector>

#include "worker/batch_run.h"

namespace morvane::ui {

class FileTable : public QTableWidget {
    Q_OBJECT

  public:
    explicit FileTable(QWidget* parent = nullptr);

    /// Replaces every row.
    void show_rows(const std::vector<BatchRow>& rows);
    /// Rewrites row `index` (counted from 0).
    void show_row(int index, const BatchRow& row);

    /// The current row when it lies inside a list of `row_count` rows.
    std::optional<int> selected_row(int row_count) const;

  private:
    void set_cell(int row, int column, const QString& text,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
};

}  // namespace morvane::ui
