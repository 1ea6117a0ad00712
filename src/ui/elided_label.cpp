/*
 * Draws a label's text on one line, cut to the current width, while the base label keeps the whole
 * text. Painting and the tooltip both rely on shown_text(), so they agree on what is cut off. Text
 * changes go through set_text(), because setText() alone does not refresh the tooltip.
 */
#include "ui/elided_label.h"

#include <QPainter>

namespace morvane::ui {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(false);
    // Ignored lets a layout choose the width whatever the text's length.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    update_tooltip();
}

void ElidedLabel::set_text(const QString& text) {
    setText(text);
    update_tooltip();
}

QString ElidedLabel::shown_text() const {
    // One line: a line break in a value must not push the next line out of sight.
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    // At its narrowest the label still has room for the "…".
    return {metrics.horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shown_text());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    update_tooltip();
}

void ElidedLabel::update_tooltip() {
    setToolTip(is_elided() ? text() : QString());
}

}  // namespace morvane::ui
