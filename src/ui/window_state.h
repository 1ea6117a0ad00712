#pragma once
// Where the window opens and how it was laid out last time: its geometry, its splitters,
// the table's column widths and whether "고급 설정" was open, kept in an ini file in the
// runtime root (never the registry or the home folder), so each runtime root has its own.

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <filesystem>
#include <optional>

namespace morvane::ui {

/// Where a window opens that has no remembered geometry.
struct WindowPlacement {
    QRect geometry;
    bool maximised = false;
};

/// `preferred`, centred in `available` when it fits; otherwise the whole area, maximised.
WindowPlacement initial_placement(const QRect& available, const QSize& preferred);

/// The remembered layout; a part never saved (or unreadable) is empty.
struct WindowLayoutState {
    QByteArray geometry;
    QByteArray main_splitter;
    QByteArray table_splitter;
    QByteArray table_header;
    bool advanced_open = false;
};

/// The ini file of a runtime root.
std::filesystem::path window_state_file(const std::filesystem::path& runtime_root);

WindowLayoutState load_window_state(const std::filesystem::path& file);
/// Written whole; a failure is logged and the window goes on.
void save_window_state(const std::filesystem::path& file, const WindowLayoutState& state);

}  // namespace morvane::ui
