/*
 * Shows a source photograph and its result side by side, with decoding left to an ImageLoader.
 * Each side remembers the key of the image it should show now. show_files sets both keys and takes
 * each image from the cache or requests it, and on_image_decoded later delivers it to whichever
 * side still holds that key. Rapid selection changes therefore cannot put an old image under a new
 * row. Double-clicking the result hands its path to the opener, and the redo button merely emits a
 * signal.
 */
#include "ui/preview_pane.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/platform.h"

namespace morvane::ui {
namespace {

constexpr int DECODE_THREADS = 2;
// 48 * 1024 kilobytes, which is 48 MB of decoded images.
constexpr int CACHE_KILOBYTES = 48 * 1024;

const QString NO_SOURCE = QStringLiteral("선택한 사진 없음");
const QString NO_RESULT = QStringLiteral("결과 없음");
const QString LOADING = QStringLiteral("불러오는 중");
const QString UNREADABLE = QStringLiteral("이미지를 읽을 수 없음");

// A third of the 320 by 320 box rounds to a minimum of 107 by 107 pixels.
QLabel* image_label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    // Small enough that the file table beside it keeps the width its columns need.
    label->setMinimumSize(PreviewPane::IMAGE_BOX / 3);
    label->setFrameShape(QFrame::StyledPanel);
    return label;
}

}  // namespace

PreviewPane::PreviewPane(QWidget* parent)
    : QWidget(parent),
      _images(new ImageLoader(IMAGE_BOX, DECODE_THREADS, CACHE_KILOBYTES, this)),
      _opener(&platform::open_with_default_application) {
    auto* outer = new QVBoxLayout(this);
    auto* layout = new QHBoxLayout;
    outer->addLayout(layout, 1);
    _redo = new QPushButton(QStringLiteral("다시 생성"), this);
    _redo->setObjectName("preview_redo");
    _redo->setToolTip(QStringLiteral(
        "선택한 완료 사진을 다시 생성합니다. 지금 결과는 결과 폴더의 previous 폴더에 남습니다."));
    // Starts both disabled and hidden: show_redo_button makes it visible, set_redo_enabled makes
    // it usable, and neither does the other's work.
    _redo->setEnabled(false);
    _redo->hide();
    outer->addWidget(_redo, 0, Qt::AlignRight);
    connect(_redo, &QPushButton::clicked, this, &PreviewPane::redoRequested);
    const auto column = [&](const QString& caption, QLabel* label) {
        auto* box = new QVBoxLayout;
        box->addWidget(new QLabel(caption, this), 0, Qt::AlignHCenter);
        box->addWidget(label, 1);
        layout->addLayout(box, 1);
    };
    _source = image_label(this, "preview_source");
    _result = image_label(this, "preview_result");
    _result->setToolTip(QStringLiteral("두 번 클릭하면 결과 이미지를 엽니다"));
    // QLabel has no double-click signal, so the pane watches the label's events in eventFilter.
    _result->installEventFilter(this);
    column(QStringLiteral("원본"), _source);
    column(QStringLiteral("결과"), _result);
    _source_side.label = _source;
    _result_side.label = _result;
    _source->setText(NO_SOURCE);
    _result->setText(NO_RESULT);
    connect(_images, &ImageLoader::loaded, this, &PreviewPane::on_image_decoded);
}

void PreviewPane::show_files(const std::filesystem::path& source, const std::filesystem::path& result) {
    // Must come before the two show_side calls, or it would drop the requests they have just made.
    _images->drop_pending();
    show_side(_source_side, source, NO_SOURCE);
    show_side(_result_side, result, NO_RESULT);
}

void PreviewPane::show_side(Side& side, const std::filesystem::path& path, const QString& placeholder) {
    side.path = path;
    // The key is stored before anything is requested, because on_image_decoded recognises the side
    // by it. An empty key means there is nothing to show, and the placeholder appears.
    side.key = ImageLoader::key_of(path);
    if (side.key.isEmpty()) {
        side.label->setPixmap({});
        side.label->setText(placeholder);
        return;
    }
    if (const QImage* cached = _images->cached(side.key)) {
        show_image(side, cached);
        return;
    }
    side.label->setPixmap({});
    side.label->setText(LOADING);
    _images->request(side.key, path);
}

// An image whose key neither side holds any more is ignored. Both sides are checked, so one image
// can fill both if they share a key.
void PreviewPane::on_image_decoded(const QString& key, const QImage& image) {
    for (Side* side : {&_source_side, &_result_side}) {
        if (side->key == key) show_image(*side, &image);
    }
}

void PreviewPane::show_image(Side& side, const QImage* image) {
    // A null image stands for a failed decode, whether it comes from the cache or has just
    // arrived.
    if (image->isNull()) {
        side.label->setPixmap({});
        side.label->setText(UNREADABLE);
        return;
    }
    side.label->setPixmap(QPixmap::fromImage(*image));
}

void PreviewPane::show_redo_button() {
    _redo->show();
}

void PreviewPane::set_redo_enabled(bool enabled) {
    _redo->setEnabled(enabled);
}

bool PreviewPane::eventFilter(QObject* watched, QEvent* event) {
    // Without a result the key is empty and the event takes its normal course. With one, the
    // double click is consumed even if no opener is set.
    if (watched == _result && event->type() == QEvent::MouseButtonDblClick && !_result_side.key.isEmpty()) {
        if (_opener) _opener(_result_side.path);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace morvane::ui
