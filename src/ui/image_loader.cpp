#include "ui/image_loader.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>

#include "file_queue/file_queue.h"
#include "path_text/path_text.h"

namespace morvane::ui {

QImage decode_preview(const QString& path, const QSize& box) {
    // Read through our own opening, which never keeps the photograph from being moved
    // (a redo, a batch) while its preview decodes.
    QFile file;
    if (!open_native(path_text::from_qstring(path), file)) return {};
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return {};
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

ImageLoader::ImageLoader(QSize box, int threads, int cache_kilobytes, QObject* parent)
    : QObject(parent), _box(box), _cache(cache_kilobytes) {
    _pool.setMaxThreadCount(threads);
    connect(this, &ImageLoader::decoded, this, &ImageLoader::on_decoded, Qt::QueuedConnection);
}

ImageLoader::~ImageLoader() {
    // No decode may outlive the loader it reports to.
    _pool.clear();
    _pool.waitForDone();
}

QString ImageLoader::key_of(const std::filesystem::path& path) {
    if (path.empty()) return {};
    const QFileInfo info(path_text::to_qstring(path));
    if (!info.isFile()) return {};
    return info.absoluteFilePath() + u'|' + QString::number(info.size()) + u'|' +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

const QImage* ImageLoader::cached(const QString& key) const {
    return _cache.object(key);
}

void ImageLoader::request(const QString& key, const std::filesystem::path& path) {
    if (key.isEmpty() || _cache.contains(key) || _pending.contains(key)) return;
    _pending.insert(key);
    _pool.start([this, key, file = path_text::to_qstring(path), decoder = _decoder, box = _box] {
        emit decoded(key, decoder(file, box));
    });
}

void ImageLoader::drop_pending() {
    _pool.clear();
    // A decode already running still arrives and is cached; the dropped ones may be asked again.
    _pending.clear();
}

void ImageLoader::on_decoded(const QString& key, const QImage& image) {
    _pending.remove(key);
    const qsizetype kilobytes = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
    _cache.insert(key, new QImage(image), kilobytes);
    emit loaded(key, image);
}

}  // namespace morvane::ui
