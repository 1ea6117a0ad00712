// Writes COUNT distinct photographs photo_01.png ... into FOLDER.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

// Draws plain 800x600 pictures, each a coloured ground with a white square, and stops with 1 at
// the first that cannot be saved.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s COUNT FOLDER\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(folder);
    for (int i = 1; i <= count; ++i) {
        QImage image(800, 600, QImage::Format_RGB32);
        // Since 37 and 360 share no factor, a hue returns only after 360 pictures; picture 10 gets
        // 370 % 360 = 10.
        image.fill(QColor::fromHsv((i * 37) % 360, 180, 210));
        QPainter painter(&image);
        painter.fillRect(40 * i % 700, 60, 100, 100, Qt::white);
        // The painter must let go of the image before it is saved.
        painter.end();
        const QString name = QStringLiteral("%1/photo_%2.png").arg(folder).arg(i, 2, 10, QLatin1Char('0'));
        if (!image.save(name)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
