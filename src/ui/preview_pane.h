#pragma once
// Beside the file table: the selected photograph and its result, side by side, scaled
// to fit. Decoding runs on the pane's own threads, never the GUI thread, and decoded
// images are cached, so moving through a long table stays smooth.

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "ui/image_loader.h"

class QLabel;
class QPushButton;

namespace morvane::ui {

class PreviewPane : public QWidget {
    Q_OBJECT

  public:
    using Decoder = ImageLoader::Decoder;
    using Opener = std::function<bool(const std::filesystem::path&)>;

    /// The box each image is scaled into.
    static constexpr QSize IMAGE_BOX{320, 320};

    explicit PreviewPane(QWidget* parent = nullptr);

    /// Shows `source` and `result` (either empty for none). Decodes not yet begun for an
    /// earlier row are dropped.
    void show_files(const std::filesystem::path& source, const std::filesystem::path& result);
    /// Replaces the decoder (called on the pane's threads) and the opener of a double-clicked result.
    void set_decoder(Decoder decoder) { _images->set_decoder(std::move(decoder)); }
    void set_opener(Opener opener) { _opener = std::move(opener); }

    QLabel* source_label() const { return _source; }
    QLabel* result_label() const { return _result; }

    /// Shows the "다시 생성" button under the images (hidden until asked for).
    void show_redo_button();
    void set_redo_enabled(bool enabled);
    QPushButton* redo_button() const { return _redo; }

  signals:
    /// "다시 생성" was pressed.
    void redoRequested();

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

    ImageLoader* _images = nullptr;
    Opener _opener;
    QLabel* _source = nullptr;
    QLabel* _result = nullptr;
    QPushButton* _redo = nullptr;
    Side _source_side;
    Side _result_side;
};

}  // namespace morvane::ui
