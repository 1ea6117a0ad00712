#pragma once
// Structural integrity checks that find a truncated image without decoding its
// pixels. Qt's decoders accept a JPEG or GIF cut off mid-stream (they fill the
// rest with grey or stop early), so completeness is checked here by walking the
// file's own structure to its end marker.

#include <cstddef>
#include <span>
#include <string_view>

namespace morvane::collector {

/// Whether `data` holds a complete file of `format` (a Qt format name in lower
/// case: "png", "jpeg", "gif", "webp"). Formats without a check here pass.
bool structure_complete(std::string_view format, std::span<const std::byte> data);

}  // namespace morvane::collector
