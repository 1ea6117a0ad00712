#include "ui/tray_notifier.h"

#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

#include "logger/logger.h"

namespace morvane::ui {

TrayNotifier::TrayNotifier(QWidget* window) : QObject(window) {
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) return;
    _tray = new QSystemTrayIcon(window->style()->standardIcon(QStyle::SP_MessageBoxInformation), this);
    _tray->setToolTip(QStringLiteral("Morvane"));
}

void TrayNotifier::notify(const QString& title, const QString& line) {
    logging::info("[BATCH_NOTICE] shown=" + std::string(_tray ? "tray" : "none") +
                  " text=" + line.toStdString());
    if (!_tray) return;
    // The icon is shown with the first message only, so a run that never needs the user keeps the tray clean.
    _tray->show();
    _tray->showMessage(title, line, QSystemTrayIcon::Information);
}

}  // namespace morvane::ui
