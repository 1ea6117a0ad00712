#include "ui/column_fit.h"

#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <algorithm>

namespace morvane::ui {

int header_text_width(const QHeaderView& header, int column) {
    const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
    const QString text = header.model()->headerData(column, Qt::Horizontal).toString();
    return header.fontMetrics().horizontalAdvance(text) + 2 * margin + 2;
}

void fit_columns(QTableView& table, const ColumnFit& fit) {
    QHeaderView* header = table.horizontalHeader();
    const int last = header->count() - 1;
    if (last < 0) return;
    const auto is_fixed = [&](int column) {
        return std::find(fit.fixed.begin(), fit.fixed.end(), column) != fit.fixed.end();
    };
    for (int column = 0; column < last; ++column) {
        if (!is_fixed(column)) table.resizeColumnToContents(column);
    }
    for (const int column : fit.shrinkable) {
        if (header->sectionSize(column) > fit.max_width) header->resizeSection(column, fit.max_width);
    }
    // A stretching last column never gets narrower than the default section size.
    int excess =
        std::max(header_text_width(*header, last), header->defaultSectionSize()) - table.viewport()->width();
    for (int column = 0; column < last; ++column) excess += header->sectionSize(column);
    for (const int column : fit.shrinkable) {
        if (excess <= 0) break;
        const int floor = std::max(header_text_width(*header, column), fit.min_width);
        const int give = std::min(excess, std::max(0, header->sectionSize(column) - floor));
        header->resizeSection(column, header->sectionSize(column) - give);
        excess -= give;
    }
}

}  // namespace morvane::ui
