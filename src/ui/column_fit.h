#pragma once
// Table columns sized to their contents within the table's width: the stretching last
// column keeps room of its own, and the named columns give up width first, so the table
// needs no horizontal scroll bar.

#include <vector>

class QHeaderView;
class QTableView;

namespace morvane::ui {

struct ColumnFit {
    /// Columns of a set width, never sized to their contents.
    std::vector<int> fixed;
    /// Columns that give up width, in this order, down to `min_width` or their header's.
    std::vector<int> shrinkable;
    /// A shrinkable column is never wider than this while the last column needs room.
    int max_width = 240;
    int min_width = 120;
    /// The last column keeps at least 1/N of the table's width (0: only its header's).
    int last_column_share = 0;
};

/// Sizes every column but the last (which stretches) as `fit` says.
void fit_columns(QTableView& table, const ColumnFit& fit);

/// The width a column's header needs for its text.
int header_text_width(const QHeaderView& header, int column);

}  // namespace morvane::ui
