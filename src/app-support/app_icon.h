#pragma once
// The program's icon for its windows, drawn at build time from the same source as the
// Windows executable's icon.

#include <QIcon>

#include <array>

namespace morvane {

/// The pixel sizes the icon is drawn at, each a square image of the program's resources.
inline constexpr std::array<int, 7> APPLICATION_ICON_SIZES = {16, 24, 32, 48, 64, 128, 256};

/// The icon at every size of APPLICATION_ICON_SIZES.
QIcon application_icon();

}  // namespace morvane
