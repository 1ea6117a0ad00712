#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace morvane::sim {

/// One encoded PNG with its pixel size.
struct ForgedImage {
    QByteArray png;
    int width = 0;
    int height = 0;
};

/// What one generation shows: low-resolution partial frames, the final image, and a
/// variant of it with the same size (for a result that never settles).
struct ImageSeries {
    QList<ForgedImage> partials;
    ForgedImage final_image;
    ForgedImage variant;
};

/// Derives a generation from the uploaded photo: the result is the photo recoloured,
/// posterised and framed with a visible mark, so that it is plainly "made from" the
/// upload yet never equal to it. Undecodable or missing bytes give a synthetic scene.
ImageSeries forge_series(const QByteArray& photo_bytes, int partial_steps);

/// A synthetic landscape-like picture; the seed varies its colours.
QImage synthetic_photo(int width, int height, quint32 seed);

/// PNG bytes of an image.
ForgedImage encode_png(const QImage& image);

}  // namespace morvane::sim
