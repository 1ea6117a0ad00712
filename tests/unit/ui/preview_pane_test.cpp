// The preview pane in a real window: the selected row's photograph and result, decoded
// away from the GUI thread, and a double click that opens the result.

#include "ui/preview_pane.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMutex>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <set>

#include "ui/main_window.h"
#include "window_fixture.h"

namespace morvane::ui {
namespace {

using test::wait_until;
using test::WindowFixture;
namespace fs = std::filesystem;

// The fixed pixel format matters because QImage equality also looks at the format. A label with no
// picture yet gives a null image, which differs from a real one, so a polling caller simply keeps
// waiting.
QImage shown_image(const QLabel* label) {
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The tests compare exact pixels, so box, aspect mode and smoothing here have to match what the
// pane does when it decodes.
QImage expected_image(const fs::path& file) {
    return QImage(QString::fromStdString(file.string()))
        .scaled(PreviewPane::IMAGE_BOX, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

TEST(PreviewPaneTest, ShowsTheSelectedPhotographAndItsResultAndOpensTheResultOnADoubleClick) {
    WindowFixture fixture({"a.jpg", "b.png"});
    MainWindow& window = fixture.window();
    auto* pane = window.findChild<PreviewPane*>("preview_pane");
    auto* table = window.findChild<QTableWidget*>("file_table");
    ASSERT_NE(pane, nullptr);
    std::vector<fs::path> opened;
    // Records the path and reports success, so the test sees which file would be opened without
    // starting another program.
    pane->set_opener([&](const fs::path& file) {
        opened.push_back(file);
        return true;
    });

    const fs::path result = fixture.config().output_dir / "b_result.png";
    // A 2:1 picture shows that scaling keeps the shape: 200 by 100 enlarged by 1.6 gives the 320
    // by 160 checked below.
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    ASSERT_TRUE(wide.save(QString::fromStdString(result.string())));
    emit window.worker().tableRowUpdated(
        {"b.png", "SUCCESS", "", QString::fromStdString(result.string()), "2026-12-18T10:00:00+00:00"});
    PhotographEnd end;
    end.source_name = "b.png";
    end.status = "SUCCESS";
    end.result_path = QString::fromStdString(result.string());
    emit window.worker().photographEnded(end);

    table->setCurrentCell(1, 0);
    const QImage source = expected_image(fixture.input_dir() / "b.png");
    const QImage scaled_result = expected_image(result);
    // Decoding finishes after the selection call has returned, and the two pictures may arrive
    // separately, so both are awaited in one condition.
    ASSERT_TRUE(wait_until([&] {
        return shown_image(pane->source_label()) == source &&
               shown_image(pane->result_label()) == scaled_result;
    }));
    EXPECT_EQ(scaled_result.size(), QSize(320, 160));

    QTest::mouseDClick(pane->result_label(), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<fs::path>{result});

    // A row without a result shows its photograph only, and nothing opens.
    table->setCurrentCell(0, 0);
    const QImage first = expected_image(fixture.input_dir() / "a.jpg");
    ASSERT_TRUE(wait_until([&] { return shown_image(pane->source_label()) == first; }));
    EXPECT_TRUE(pane->result_label()->pixmap().isNull());
    QTest::mouseDClick(pane->result_label(), Qt::LeftButton);
    // The count is still the one from the first double click.
    EXPECT_EQ(opened.size(), 1U);
}

TEST(PreviewPaneTest, TraversingALongTableNeverDecodesOnTheGuiThreadAndEndsOnTheLastRow) {
    // The names run from photo_1000.png to photo_1119.png. With four digits throughout,
    // alphabetical and numerical order agree, so names.back() belongs to the last row.
    std::vector<std::string> names;
    for (int index = 0; index < 120; ++index)
        names.push_back("photo_" + std::to_string(1000 + index) + ".png");
    WindowFixture fixture(names);
    MainWindow& window = fixture.window();
    auto* pane = window.findChild<PreviewPane*>("preview_pane");
    auto* table = window.findChild<QTableWidget*>("file_table");
    QMutex guard;
    std::set<QThread*> threads;
    pane->set_decoder([&](const QString& path, const QSize& box) {
        {
            // Decodes may run on several threads at once, so the set needs the lock. The inner
            // scope releases it before the slow decode, which would otherwise serialise them.
            const QMutexLocker lock(&guard);
            threads.insert(QThread::currentThread());
        }
        return decode_preview(path, box);
    });

    // The selection moves on without waiting for any picture, so results for rows already left
    // must not replace the last one.
    for (int row = 0; row < table->rowCount(); ++row) table->setCurrentCell(row, 0);
    const QImage last = expected_image(fixture.input_dir() / names.back());
    ASSERT_TRUE(wait_until([&] { return shown_image(pane->source_label()) == last; }));
    // Coming back to a row already seen is served from the cache.
    table->setCurrentCell(0, 0);
    table->setCurrentCell(table->rowCount() - 1, 0);
    // There is no wait here on purpose: a picture that had to be decoded in the background again
    // would not be there yet.
    EXPECT_EQ(shown_image(pane->source_label()), last);

    const QMutexLocker lock(&guard);
    // Without a recorded thread the next check would pass without proving anything.
    ASSERT_FALSE(threads.empty());
    EXPECT_FALSE(threads.contains(QThread::currentThread())) << "a decode ran on the GUI thread";
}

}  // namespace
}  // namespace morvane::ui
