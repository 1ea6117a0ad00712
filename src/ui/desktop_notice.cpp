#include "ui/desktop_notice.h"

#include <QApplication>
#include <QMessageBox>
#include <optional>

#include "platform/platform.h"

namespace morvane::ui {
namespace {

// Making an application object without a display ends the process at once, and a box
// nobody can see would wait for ever.
bool desktop_reachable() {
    if (const auto platform_name = platform::environment_variable("QT_QPA_PLATFORM"); platform_name) {
        return !platform_name->starts_with("offscreen") && !platform_name->starts_with("minimal");
    }
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const auto value = platform::environment_variable(variable);
        if (value && !value->empty()) return true;
    }
    return false;
}

}  // namespace

void show_message_box(const std::string& title, const std::string& text, platform::NoticeKind kind) {
    if (platform::show_system_message_box(title, text, kind)) return;
    if (QApplication::instance() == nullptr && !desktop_reachable()) return;
    std::optional<QApplication> application;
    int argc = 1;
    char name[] = "morvane";
    char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) application.emplace(argc, argv);
    QMessageBox box(kind == platform::NoticeKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

void bring_to_front(QWidget& window) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace morvane::ui
