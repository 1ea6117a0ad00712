#pragma once
// A one-line label for values of any length: what does not fit its width is cut off
// with "…", and then the whole text is its tooltip. text() is always the whole text.

#include <QLabel>

namespace morvane::ui {

class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void set_text(const QString& text);
    /// The text as drawn at the current width.
    QString shown_text() const;
    bool is_elided() const { return shown_text() != text(); }

    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void update_tooltip();
};

}  // namespace morvane::ui
