#pragma once
// Beside the file table: the selected photograph and its result, side by side, scaled
// to fit. Decoding runs on the pane's own threads, never the GUI thread, and decoded
// images are cached, so moving through a long table stays smooth.

#include <QCache>
#include <QImage>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QWidget>
#include <filesystem>
#include <functional>

class QLabel;

namespace morvane::ui {

/// The image of `path` scaled to fit `box` (aspect kept, smooth); a null image when unreadable.
QImage decode_preview(const QString& path, const QSize& box);

class PreviewPane : public QWidget {
    Q_OBJECT

  public:
    using Decoder = std::function<QImage(const QString& path, const QSize& box)>;
    using Opener = std::function<bool(const std::filesystem::path&)>;

    /// The box each image is scaled into.
    static constexpr QSize IMAGE_BOX{320, 320};

    explicit PreviewPane(QWidget* parent = nullptr);
    ~PreviewPane() override;

    /// Shows `source` and `result` (either empty for none). Decodes not yet begun for an
    /// earlier row are dropped.
    void show_files(const std::filesystem::path& source, const std::filesystem::path& result);
    /// Replaces the decoder (called on the pane's threads) and the opener of a double-clicked result.
    void set_decoder(Decoder decoder) { _decoder = std::move(decoder); }
    void set_opener(Opener opener) { _opener = std::move(opener); }

    QLabel* source_label() const { return _source; }
    QLabel* result_label() const { return _result; }

  signals:
    /// Emitted on a decoding thread; delivered to the pane queued.
    void imageDecoded(const QString& key, const QImage& image);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Side {
        QLabel* label = nullptr;
        QString key;  ///< what the label should show now
        std::filesystem::path path;
    };

    void show_side(Side& side, const std::filesystem::path& path, const QString& placeholder);
    void on_image_decoded(const QString& key, const QImage& image);
    void show_image(Side& side, const QImage* image);

    QThreadPool _pool;
    QCache<QString, QImage> _cache;
    Decoder _decoder = &decode_preview;
    Opener _opener;
    QLabel* _source = nullptr;
    QLabel* _result = nullptr;
    Side _source_side;
    Side _result_side;
};

}  // namespace morvane::ui
