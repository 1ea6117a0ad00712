/*
 * Works out where a window with no remembered geometry opens, and stores its layout between runs.
 * Saving and loading go through the same key constants, so renaming one loses what earlier runs
 * stored under it. The layout parts pass through as opaque bytes and are not checked here.
 */
#include "ui/window_state.h"

#include <QSettings>

#include "logger/logger.h"
#include "path_text/path_text.h"

namespace morvane::ui {
namespace {

const QString GEOMETRY = QStringLiteral("window/geometry");
const QString MAIN_SPLITTER = QStringLiteral("window/main_splitter");
const QString TABLE_SPLITTER = QStringLiteral("window/table_splitter");
const QString TABLE_HEADER = QStringLiteral("window/table_header");
const QString ADVANCED_OPEN = QStringLiteral("settings/advanced_open");

}  // namespace

WindowPlacement initial_placement(const QRect& available, const QSize& preferred) {
    // One side too small is enough: 1280x800 in an available 1366x768 fails on height alone and
    // opens maximised. An exact fit still counts as fitting.
    if (available.width() < preferred.width() || available.height() < preferred.height()) {
        return {available, true};
    }
    QRect geometry(QPoint(0, 0), preferred);
    // Moves the rectangle without resizing it. The centre includes the area's own offset, so an
    // area that does not start at 0,0 works too.
    geometry.moveCenter(available.center());
    return {geometry, false};
}

std::filesystem::path window_state_file(const std::filesystem::path& runtime_root) {
    return runtime_root / "window.ini";
}

WindowLayoutState load_window_state(const std::filesystem::path& file) {
    const QSettings settings(path_text::to_qstring(file), QSettings::IniFormat);
    WindowLayoutState state;
    // A missing key yields an invalid variant, which converts to an empty array.
    state.geometry = settings.value(GEOMETRY).toByteArray();
    state.main_splitter = settings.value(MAIN_SPLITTER).toByteArray();
    state.table_splitter = settings.value(TABLE_SPLITTER).toByteArray();
    state.table_header = settings.value(TABLE_HEADER).toByteArray();
    state.advanced_open = settings.value(ADVANCED_OPEN, false).toBool();
    return state;
}

void save_window_state(const std::filesystem::path& file, const WindowLayoutState& state) {
    QSettings settings(path_text::to_qstring(file), QSettings::IniFormat);
    settings.setValue(GEOMETRY, state.geometry);
    settings.setValue(MAIN_SPLITTER, state.main_splitter);
    settings.setValue(TABLE_SPLITTER, state.table_splitter);
    settings.setValue(TABLE_HEADER, state.table_header);
    settings.setValue(ADVANCED_OPEN, state.advanced_open);
    // Forces the write now, since setValue may only change memory and the status below would then
    // miss a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        logging::warning("[WINDOW_STATE] path=" + path_text::to_utf8(file) +
                         " result=FAILED reason=not_written");
    }
}

}  // namespace morvane::ui
