/*
 * Gathers a separate resource image per listed size into one multi-resolution window icon.
 */
#include "app-support/app_icon.h"

namespace morvane {

QIcon application_icon() {
    QIcon icon;
    for (const int size : APPLICATION_ICON_SIZES)
        icon.addFile(QStringLiteral(":/morvane/icon/%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace morvane
