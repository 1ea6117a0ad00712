// The window's tests need a widget application on the main thread.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Qt's own dialogs, which a test can reach and answer; a desktop's native ones it cannot.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
