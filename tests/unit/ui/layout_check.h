#pragma once
// What a person sees wrong in a window: a text that does not fit the rectangle it is
// drawn in, a text widget cut off by what holds it, two text widgets drawn over each
// other, a scroll area that needs a horizontal scroll bar.

#include <QString>
#include <QStringList>

class QWidget;

namespace morvane::ui::test {

struct LayoutCheck {
    /// A widget that lies below the fold of a vertically scrolling area is not cut off.
    bool allow_vertical_scrolling = false;
};

/// One line per fault, naming the widget (class, object name, text) and what is wrong.
QStringList layout_faults(const QWidget& window, const LayoutCheck& check = {});

}  // namespace morvane::ui::test
