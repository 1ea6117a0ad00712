// The window's icon: every size drawn from the program's one icon source.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include "app-support/app_icon.h"

namespace morvane {
namespace {

TEST(ApplicationIconTest, EverySizeIsADrawingOfThatSize) {
    // An icon holds pixmaps, which need the application of a window system.
    int argc = 1;
    char name[] = "app_test";
    char* argv[] = {name, nullptr};
    const QGuiApplication application(argc, argv);

    QList<QSize> expected;
    for (const int size : APPLICATION_ICON_SIZES) {
        expected.append(QSize(size, size));
        const QImage image(QStringLiteral(":/morvane/icon/%1.png").arg(size));
        ASSERT_FALSE(image.isNull()) << size;
        EXPECT_EQ(image.size(), QSize(size, size));
        // Rounded corners are transparent, the middle is drawn.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
    }
    const QIcon icon = application_icon();
    EXPECT_EQ(icon.availableSizes(), expected);
    EXPECT_EQ(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
}

}  // namespace
}  // namespace morvane
