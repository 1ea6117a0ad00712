#pragma once
// Images scaled into a box, decoded on the loader's own threads and cached by file version,
// so the GUI thread never decodes and a row seen before shows at once.

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <filesystem>
#include <functional>

namespace morvane::ui {

/// The image of `path` scaled to fit `box` (aspect kept, smooth); a null image when unreadable.
QImage decode_preview(const QString& path, const QSize& box);

class ImageLoader : public QObject {
    Q_OBJECT

  public:
    using Decoder = std::function<QImage(const QString& path, const QSize& box)>;

    ImageLoader(QSize box, int threads, int cache_kilobytes, QObject* parent = nullptr);
    ~ImageLoader() override;

    /// The cache key of `path`: the file and its version on disk, so a replaced file is
    /// decoded again; empty when there is no such file.
    static QString key_of(const std::filesystem::path& path);

    /// The decoded image of `key` when it is cached (a null image for an unreadable file).
    const QImage* cached(const QString& key) const;
    /// Starts decoding `path` under `key` unless it is cached or on its way; `loaded` follows.
    void request(const QString& key, const std::filesystem::path& path);
    /// Drops the decodes not yet begun.
    void drop_pending();
    /// Replaces the decoder (called on the loader's threads).
    void set_decoder(Decoder decoder) { _decoder = std::move(decoder); }

  signals:
    /// The image of `key` is in the cache now.
    void loaded(const QString& key, const QImage& image);
    /// Emitted on a decoding thread; delivered to the loader queued.
    void decoded(const QString& key, const QImage& image);

  private:
    void on_decoded(const QString& key, const QImage& image);

    QSize _box;
    QThreadPool _pool;
    QCache<QString, QImage> _cache;
    QSet<QString> _pending;
    Decoder _decoder = &decode_preview;
};

}  // namespace morvane::ui
