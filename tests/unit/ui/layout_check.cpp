/*
 * Measures the widgets of a window with the fonts and style they are drawn with and collects one
 * line of text for each fault found. A first pass over the visible children checks whether texts
 * fit and gathers the text widgets with their rectangles in window coordinates. A second pass
 * reports the gathered widgets that their ancestors cut off and narrows each rectangle to its
 * visible part. The last pass compares those narrowed rectangles in pairs for overlaps, so the
 * passes have to run in this order. The helpers share no state beyond the fault list and the
 * gathered rectangles.
 */
#include "layout_check.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <climits>
#include <vector>

#include "ui/elided_label.h"

namespace morvane::ui::test {
namespace {

/// A widget as it appears in the window: where, and what text it draws.
struct TextWidget {
    const QWidget* widget = nullptr;
    // Starts as the widget's full rectangle; check_not_cut_off later shrinks it to what can be
    // seen.
    QRect rect;  ///< in the window's coordinates
};

// Builds the name that starts a fault line, for example QPushButton#stop "Stop". Callers pass a
// text where the widget's own is not the one measured, such as a combo box's current entry or a
// column title; for labels and buttons an empty one is looked up here.
QString describe(const QWidget* widget, QString text = {}) {
    if (text.isEmpty()) {
        if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    }
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) name += u'#' + widget->objectName();
    // Long texts are cut to 60 characters to keep the fault line readable.
    if (!text.isEmpty()) name += QStringLiteral(" \"") + text.left(60) + u'"';
    return name;
}

QString size_text(const QSize& size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// mapTo requires the window to be an ancestor of the widget or the widget itself. With all
// rectangles in one coordinate system, widgets from different containers can be compared directly.
QRect in_window(const QWidget* widget, const QWidget& window) {
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

/// The text a label draws, as plain text (rich text converted).
QString plain_label_text(const QLabel* label) {
    // AutoText is Qt's default format, so Qt's own guess decides here, as it does when the label
    // draws itself. Without the conversion below, tags such as <b> would be measured as if they
    // were visible characters.
    if (label->textFormat() == Qt::PlainText ||
        (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()))) {
        return label->text();
    }
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

/// The rectangle a label's text is laid out in.
QRect label_text_rect(const QLabel* label) {
    // The margin is taken off on all four sides: a 100x20 contents rectangle with a margin of 2
    // leaves 96x16.
    QRect rect =
        label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    // Qt's value for an indent that was not set is -1, which takes nothing off here.
    if (label->indent() > 0) rect.adjust(label->indent(), 0, 0, 0);
    return rect;
}

// Appends a fault when the text needs more room than the label has. An eliding label is judged by
// other rules, since being too narrow is its normal state: its height must hold one line, and a
// shortened text must be readable in full in the tooltip.
void check_label(const QLabel* label, QStringList& faults) {
    if (const auto* elided = qobject_cast<const ElidedLabel*>(label)) {
        const QRect rect = label_text_rect(label);
        if (label->fontMetrics().height() > rect.height()) {
            faults << describe(label, label->text()) +
                          QStringLiteral(": a line is %1 px high, the label %2 px")
                              .arg(label->fontMetrics().height())
                              .arg(rect.height());
        }
        if (elided->is_elided() && label->toolTip() != label->text()) {
            faults << describe(label, label->text()) +
                          QStringLiteral(": cut off without its whole text as tooltip");
        }
        // The width measurement below would report each shortened text, so an eliding label ends
        // here.
        return;
    }
    const QString text = plain_label_text(label);
    if (text.isEmpty()) return;
    const QRect rect = label_text_rect(label);
    const QFontMetrics metrics = label->fontMetrics();
    const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
    // A wrapping label is measured at its real width, so a long text shows up as too much height.
    // Any other label gets practically unlimited width, so a long line shows up as too much width.
    // Half of INT_MAX leaves room for the coordinate sums inside the measurement without overflow.
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, label->wordWrap() ? rect.width() : INT_MAX / 2, INT_MAX / 2),
                             flags | Qt::TextExpandTabs, text);
    if (needed.width() > rect.width() || needed.height() > rect.height()) {
        faults << describe(label, text) +
                      QStringLiteral(": the text needs %1, the label gives %2%3")
                          .arg(size_text(needed.size()), size_text(rect.size()),
                               label->wordWrap() ? QStringLiteral(" (word-wrapped)") : QString());
    }
}

// Compares a button's text with the area the current style leaves for it, which depends on the
// kind of button. A button without text, such as one with only an icon, has nothing to measure.
void check_button(const QAbstractButton* button, QStringList& faults) {
    const QString text = button->text();
    if (text.isEmpty()) return;
    QString shown = text;
    // An ampersand marks the shortcut letter and takes no width of its own: "&Open" is measured as
    // "Open".
    shown.remove(QLatin1Char('&'));
    const int needed = button->fontMetrics().horizontalAdvance(shown);
    QStyleOptionButton option;
    // Copies the button's rectangle, state, font metrics and palette, from which the style
    // computes the contents area.
    option.initFrom(button);
    option.text = text;
    QRect contents;
    if (qobject_cast<const QCheckBox*>(button)) {
        contents = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
    } else if (qobject_cast<const QRadioButton*>(button)) {
        contents = button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
    } else if (qobject_cast<const QPushButton*>(button)) {
        contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // The icon stands beside the text, so its width and a gap of 4 px are taken off: with a 16
        // px icon, 20 px fewer remain for the text.
        if (!button->icon().isNull()) contents.adjust(button->iconSize().width() + 4, 0, 0, 0);
    } else {
        // A tool button lays its text out by its size hint.
        if (button->sizeHint().width() > button->width() || button->sizeHint().height() > button->height()) {
            faults << describe(button, text) +
                          QStringLiteral(": needs %1, has %2")
                              .arg(size_text(button->sizeHint()), size_text(button->size()));
        }
        // No contents rectangle was computed for this kind of button, so the comparison below must
        // not be reached.
        return;
    }
    if (needed > contents.width() || button->fontMetrics().height() > contents.height()) {
        faults << describe(button, text) + QStringLiteral(": the text needs %1 px wide, the button gives %2")
                                               .arg(needed)
                                               .arg(size_text(contents.size()));
    }
}

// Checks the entry that is selected now; longer entries in the list are not measured.
void check_combo(const QComboBox* combo, QStringList& faults) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    // A style may place the edit field differently for an editable box, so the flag has to be set
    // before the field is asked for.
    option.editable = combo->isEditable();
    option.currentText = combo->currentText();
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const int needed = combo->fontMetrics().horizontalAdvance(combo->currentText());
    if (needed > field.width()) {
        faults << describe(combo, combo->currentText()) +
                      QStringLiteral(": the text needs %1 px wide, the field gives %2")
                          .arg(needed)
                          .arg(field.width());
    }
}

// Compares the title with the group's whole width, without taking off the frame or the title's
// offset.
void check_group_title(const QGroupBox* group, QStringList& faults) {
    const int needed = group->fontMetrics().horizontalAdvance(group->title());
    if (needed > group->width()) {
        faults << describe(group, group->title()) +
                      QStringLiteral(": the title needs %1 px wide, the group is %2")
                          .arg(needed)
                          .arg(group->width());
    }
}

// Reports columns too narrow for their title and columns that reach outside the visible part of
// the header. One column can give both faults.
void check_header(const QHeaderView* header, QStringList& faults) {
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int viewport = header->viewport()->width();
    for (int visual = 0; visual < header->count(); ++visual) {
        // Positions on screen and column numbers in the model differ once columns have been moved;
        // titles, sizes and hidden flags are all looked up by the logical number.
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical)) continue;
        const QString text = header->model()->headerData(logical, header->orientation()).toString();
        // The style's margin counts on both sides: a title 50 px wide with a margin of 4 needs 58.
        const int needed = header->fontMetrics().horizontalAdvance(text) + 2 * margin;
        const int size = header->sectionSize(logical);
        if (needed > size) {
            faults << describe(header, text) +
                          QStringLiteral(": the column needs %1 px wide, has %2").arg(needed).arg(size);
        }
        const int start = header->sectionViewportPosition(logical);
        // One pixel of overhang is tolerated. In a viewport of 300 px a column may end at 301,
        // while one ending at 302 is reported. A negative start means the header is scrolled to
        // the right.
        if (start < 0 || start + size > viewport + 1) {
            faults << describe(header, text) +
                          QStringLiteral(": the column lies at %1..%2, outside the table's %3 px")
                              .arg(start)
                              .arg(start + size)
                              .arg(viewport);
        }
    }
}

/// The part of an ancestor a child can be seen through: a scroll area's viewport.
const QWidget* clipping_area(const QWidget* ancestor) {
    // The viewport leaves out the frame, headers and scroll bars, so it is smaller than the area
    // itself.
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(ancestor)) return area->viewport();
    return ancestor;
}

bool scrolls_vertically(const QWidget* viewport) {
    // The parent being a scroll area is not enough, because headers and scroll bars have the same
    // parent; the widget must be that area's actual viewport.
    const auto* area = qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget());
    return area != nullptr && area->viewport() == viewport && area->verticalScrollBar()->isVisible();
}

/// Records where `shown` is cut off by what holds it (a fault) and narrows its rectangle
/// to the part that can be seen.
void check_not_cut_off(TextWidget& shown, const QWidget& window, const LayoutCheck& check,
                       QStringList& faults) {
    // A widget gives at most one fault here, although several nested ancestors may cut it off. The
    // narrowing goes on after the report.
    bool reported = false;
    for (const QWidget* ancestor = shown.widget->parentWidget(); ancestor != nullptr;
         ancestor = ancestor->parentWidget()) {
        const QWidget* area = ancestor == &window ? ancestor : clipping_area(ancestor);
        // Some children of a scroll area lie beside its viewport, not in it: a table's header is a
        // child of the table, so the viewport does not limit it.
        if (area != ancestor && !area->isAncestorOf(shown.widget)) continue;
        const QRect visible = in_window(area, window);
        if (visible.contains(shown.rect)) continue;
        // Scrolling excuses a widget only in the vertical direction. It must still lie between the
        // left and right edges of the viewport, since a vertical scroll bar cannot bring a side
        // that is cut off into view.
        const bool below_the_fold = check.allow_vertical_scrolling && scrolls_vertically(area) &&
                                    shown.rect.left() >= visible.left() &&
                                    shown.rect.right() <= visible.right();
        if (!below_the_fold && !reported) {
            faults << describe(shown.widget) + QStringLiteral(" at %1,%2 %3 is cut off by %4 (%5,%6 %7)")
                                                   .arg(shown.rect.x())
                                                   .arg(shown.rect.y())
                                                   .arg(size_text(shown.rect.size()), describe(area))
                                                   .arg(visible.x())
                                                   .arg(visible.y())
                                                   .arg(size_text(visible.size()));
            reported = true;
        }
        // The next ancestor is compared with the part still visible, so a widget scrolled half out
        // of an inner area is not blamed on the outer ones. The overlap check relies on this
        // rectangle too.
        shown.rect = shown.rect.intersected(visible);
        // The empty rectangle left behind intersects nothing, so a widget out of sight cannot
        // overlap another.
        if (shown.rect.isEmpty()) return;  // scrolled out of sight
    }
}

/// Cells whose text does not fit their column; a column the table lists in its
/// "elided_columns" property may cut a text off when the cell's tooltip holds it whole.
void check_cells(const QTableView* table, QStringList& faults) {
    QList<int> elided;
    // The property holds model column numbers, for example 1 and 7; a table without it gives an
    // empty list, and then no column may shorten its texts.
    for (const QVariant& column : table->property("elided_columns").toList()) elided << column.toInt();
    const QAbstractItemModel* model = table->model();
    // This margin, a pixel wider than the style's focus frame margin, is counted on both sides of
    // the text.
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            const int needed = table->fontMetrics().horizontalAdvance(text) + 2 * margin;
            if (needed <= table->columnWidth(column)) continue;
            // Both conditions are needed: a listed column whose tooltip is missing or differs from
            // the cell's text is still a fault.
            if (elided.contains(column) && index.data(Qt::ToolTipRole).toString() == text) continue;
            faults << describe(table) + QStringLiteral(" cell %1,%2 \"").arg(row).arg(column) +
                          text.left(60) +
                          QStringLiteral("\": needs %1 px wide, the column is %2")
                              .arg(needed)
                              .arg(table->columnWidth(column));
        }
    }
}

// A widget type added here also needs a branch in layout_faults, or it will take part in the
// cut-off and overlap checks without its text being measured.
bool is_checked_text_widget(const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QHeaderView*>(widget);
}

}  // namespace

// The window has to be shown and laid out before the call: invisible children are skipped, and
// sizes before the layout mean nothing. An empty list means that no fault was found.
QStringList layout_faults(const QWidget& window, const LayoutCheck& check) {
    QStringList faults;
    if (const QScreen* screen = window.screen()) {
        const QRect available = screen->availableGeometry();
        // The frame geometry includes the title bar and borders, and it must lie wholly inside the
        // available area, so a small window that is partly off the screen is reported too.
        if (!available.contains(window.frameGeometry())) {
            faults << QStringLiteral(
                          "the window (%1,%2 %3) is larger than the screen's available area (%4,%5 %6)")
                          .arg(window.frameGeometry().x())
                          .arg(window.frameGeometry().y())
                          .arg(size_text(window.frameGeometry().size()))
                          .arg(available.x())
                          .arg(available.y())
                          .arg(size_text(available.size()));
        }
    }
    std::vector<TextWidget> shown;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // isVisible is also false for a widget whose ancestor is hidden, so pages of tabs that are
        // not selected are left out. To check those, select each tab and call again.
        if (!widget->isVisible()) continue;
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(widget);
            area && area->horizontalScrollBar()->isVisible()) {
            faults << describe(widget) + QStringLiteral(" needs a horizontal scroll bar");
        }
        if (const auto* group = qobject_cast<const QGroupBox*>(widget)) check_group_title(group, faults);
        if (const auto* table = qobject_cast<const QTableView*>(widget)) check_cells(table, faults);
        // The three checks above come before this line because scroll areas, group boxes and
        // tables are not text widgets themselves.
        if (!is_checked_text_widget(widget)) continue;
        // A combo box's or table's own parts are the widget's business, not the layout's.
        if (qobject_cast<const QComboBox*>(widget->parentWidget())) continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            // A label that shows a picture has no text to measure and is left out of the cut-off
            // and overlap checks as well.
            if (!label->pixmap().isNull()) continue;
            check_label(label, faults);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            check_button(button, faults);
        } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            check_combo(combo, faults);
        } else if (const auto* header = qobject_cast<const QHeaderView*>(widget)) {
            // Skipping here also keeps vertical headers out of the list for the later passes.
            if (header->orientation() != Qt::Horizontal) continue;
            check_header(header, faults);
        }
        shown.push_back({widget, in_window(widget, window)});
    }
    // Takes each entry by reference, because the narrowed rectangles are what the overlap loop
    // reads. This has to finish for all entries before the first pair is compared.
    for (TextWidget& one : shown) check_not_cut_off(one, window, check, faults);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Starting after i gives each pair once and never pairs a widget with itself.
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const TextWidget& a = shown[i];
            const TextWidget& b = shown[j];
            // A widget inside another one covers part of it by design, for instance a label placed
            // in a button.
            if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
            const QRect common = a.rect.intersected(b.rect);
            if (common.isEmpty()) continue;
            faults << describe(a.widget) + QStringLiteral(" and ") + describe(b.widget) +
                          QStringLiteral(" overlap in %1 at %2,%3")
                              .arg(size_text(common.size()))
                              .arg(common.x())
                              .arg(common.y());
        }
    }
    return faults;
}

}  // namespace morvane::ui::test
