#pragma once
// Structural integrity checks that find a truncated image without decoding its
// pixels. Qt's decoders accept a JPEG or GIF cut off mid-stream (they fill the
// rest with grey or stop early), so completeness is checked here by walking the
// file's own structure to its end marker; bytes after that marker are no part of
// the image.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace morvane::collector {

/// Where the image of `format` (a Qt format name in lower case: "png", "jpeg",
/// "gif", "webp") held at the start of `data` ends: the offset just past its end
/// marker, or nothing when `data` ends before it. Formats without a check here end
/// with `data`.
std::optional<std::size_t> image_end(std::string_view format, std::span<const std::byte> data);

}  // namespace morvane::collector
