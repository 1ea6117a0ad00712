#pragma once
// Batch notices as the desktop's tray message, where the desktop has a tray; nothing
// where it has none.

#include <QObject>

#include "worker/batch_notices.h"

class QSystemTrayIcon;
class QWidget;

namespace morvane::ui {

class TrayNotifier : public QObject, public BatchNotifier {
    Q_OBJECT

  public:
    explicit TrayNotifier(QWidget* window);

    /// Whether this desktop shows tray messages.
    bool available() const { return _tray != nullptr; }
    void notify(const QString& title, const QString& line) override;

  private:
    QSystemTrayIcon* _tray = nullptr;
};

}  // namespace morvane::ui
