#include "image_forge.h"

#include <QBuffer>
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace morvane::sim {

namespace {

constexpr int kLongSide = 1024;
constexpr int kMinShortSide = 384;

// Small photos are enlarged as well. 4000x3000 becomes 1024x768; 4000x1000 becomes 1024x256, which
// is too low, so it is centred on a 1024x384 canvas with 64-pixel bars above and below.
QImage fit_to_result_size(const QImage& photo) {
    QImage scaled = photo.scaled(kLongSide, kLongSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.width() >= kMinShortSide && scaled.height() >= kMinShortSide) return scaled;
    // Extreme panoramas are letterboxed so both sides stay comfortably large.
    QImage canvas(std::max(scaled.width(), kMinShortSide), std::max(scaled.height(), kMinShortSide),
                  QImage::Format_RGB32);
    canvas.fill(QColor(24, 24, 32));
    QPainter p(&canvas);
    p.drawImage((canvas.width() - scaled.width()) / 2, (canvas.height() - scaled.height()) / 2, scaled);
    return canvas;
}

// Posterise to four levels per channel and rotate the channels (a 120 or 240 degree hue
// turn), so faces and scenery stay recognisable but are unmistakably processed.
enum class ChannelTurn { Forward, Backward };

// Works in place and reads each scan line as 32-bit pixels, so the image must already be in a
// 32-bit format; forge_series converts it beforehand.
void restyle(QImage& image, ChannelTurn turn) {
    // Integer division makes the four steps: 0-63 gives 30, 64-127 gives 110, 128-191 gives 190,
    // and 192-255 would give 270, hence the cap at 255.
    const auto level = [](int v) { return std::min(255, (v / 64) * 80 + 30); };
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int r = level(qRed(line[x]));
            const int g = level(qGreen(line[x]));
            const int b = level(qBlue(line[x]));
            // Forward moves red into green, Backward moves red into blue, so the two results of
            // one photo differ in hue.
            line[x] = turn == ChannelTurn::Forward ? qRgb(b, r, g) : qRgb(g, b, r);
        }
    }
}

// A frame and a corner badge (a star in a disc): drawn with shapes only, so no font is needed.
void stamp_mark(QImage& image, const QColor& accent) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int border = std::max(6, image.width() / 80);
    p.setPen(QPen(accent, border));
    p.setBrush(Qt::NoBrush);
    // The pen is centred on the outline, so an inset of half its width keeps the whole stroke
    // inside the image.
    p.drawRect(QRectF(border / 2.0, border / 2.0, image.width() - border, image.height() - border));

    const double r = std::max(28.0, image.width() / 14.0);
    const QPointF centre(border + r * 1.3, border + r * 1.3);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(centre, r, r);
    QPolygonF star;
    // Ten points 36 degrees apart alternate between the outer and inner radius; starting at -90
    // degrees puts the first tip at the top, as y grows downwards.
    for (int i = 0; i < 10; ++i) {
        const double radius = (i % 2 == 0) ? r * 0.75 : r * 0.32;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    }
    p.setBrush(Qt::white);
    p.drawPolygon(star);
}

// A frame of the progressive reveal: a small copy whose lower part is still veiled.
QImage partial_frame(const QImage& final_image, int step, int steps) {
    // Dividing by steps + 1 keeps the last frame short of the full picture: three steps give 0.25,
    // 0.5 and 0.75.
    const double fraction = double(step) / double(steps + 1);
    const int w = std::max(64, int(final_image.width() * fraction));
    const int h = std::max(64, int(final_image.height() * fraction));
    QImage frame = final_image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    QPainter p(&frame);
    // The same fraction sets size and reveal: step 1 of 3 from 1024x768 is a 256x192 frame with
    // its top 48 rows clear.
    const int revealed = int(h * fraction);
    QLinearGradient veil(0, revealed, 0, h);
    veil.setColorAt(0, QColor(200, 200, 210, 120));
    veil.setColorAt(1, QColor(230, 230, 235, 235));
    p.fillRect(QRect(0, revealed, w, h - revealed), veil);
    return frame;
}

}  // namespace

ForgedImage encode_png(const QImage& image) {
    ForgedImage out;
    QBuffer buffer(&out.png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    out.width = image.width();
    out.height = image.height();
    return out;
}

QImage synthetic_photo(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The arithmetic is unsigned, so the hue stays within 0-359 even when a large seed wraps; seed
    // 10 gives 110.
    const int hue = int(seed * 47 % 360);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 240));
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 60, 200));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((hue + 180) % 360, 90, 120));
    QPainterPath hills;
    hills.moveTo(0, height * 0.7);
    // The step is at least 1, since a width below 8 would otherwise give 0 and the loop would not
    // end.
    for (int x = 0; x <= width; x += std::max(1, width / 8)) {
        hills.lineTo(x, height * (0.6 + 0.1 * std::sin((x + seed) * 0.02)));
    }
    hills.lineTo(width, height);
    hills.lineTo(0, height);
    p.drawPath(hills);
    // A simple figure: head and shoulders.
    p.setBrush(QColor(230, 190, 160));
    p.drawEllipse(QPointF(width * 0.5, height * 0.42), width * 0.08, width * 0.1);
    p.setBrush(QColor::fromHsv((hue + 90) % 360, 160, 150));
    p.drawRoundedRect(QRectF(width * 0.36, height * 0.54, width * 0.28, height * 0.4), 30, 30);
    return image;
}

ImageSeries forge_series(const QByteArray& photo_bytes, int partial_steps) {
    QImage photo;
    if (!photo_bytes.isEmpty()) photo.loadFromData(photo_bytes);
    if (photo.isNull()) photo = synthetic_photo(1024, 768, quint32(photo_bytes.size()));
    QImage base = fit_to_result_size(photo).convertToFormat(QImage::Format_RGB32);

    // QImage copies share pixels until one is written to, so restyling this one leaves base intact
    // for the variant.
    QImage final_image = base;
    restyle(final_image, ChannelTurn::Forward);
    stamp_mark(final_image, QColor(236, 72, 153));

    QImage variant = base;
    restyle(variant, ChannelTurn::Backward);
    stamp_mark(variant, QColor(16, 185, 129));

    ImageSeries series;
    // Steps count from 1, as step 0 would give a fraction of zero; a partial_steps of 0 or less
    // yields no partial frames.
    for (int step = 1; step <= partial_steps; ++step) {
        series.partials.append(encode_png(partial_frame(final_image, step, partial_steps)));
    }
    series.final_image = encode_png(final_image);
    series.variant = encode_png(variant);
    return series;
}

}  // namespace morvane::sim
