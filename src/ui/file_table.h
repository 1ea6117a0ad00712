#pragma once
// The table of the input folder's photographs: one row per photograph, as the
// run logic reports them, with times in local time.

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

    /// The selected rows that lie inside a list of `row_count` rows, in order.
    std::vector<int> selected_rows(int row_count) const;
    /// The current row when it lies inside a list of `row_count` rows.
    std::optional<int> selected_row(int row_count) const;

    /// Column widths the user set in an earlier run (QHeaderView::saveState); they are kept.
    void restore_columns(const QByteArray& state);
    /// The widths to remember: empty while the columns still follow their contents.
    QByteArray columns_to_remember() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fill_row(int index, const BatchRow& row);
    /// A mark on the name of a photograph with its own prompt, the prompt as its tooltip.
    void mark_own_prompt(int index, const BatchRow& row);
    /// Sizes the columns to their contents, unless the user has sized one.
    void fit_columns();

    void set_cell(int row, int column, const QString& text,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

    bool _sized_by_user = false;
    bool _fitting = false;
};

}  // namespace morvane::ui
