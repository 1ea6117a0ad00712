#pragma once
// Structural completeness of a JPEG stream. The decoder fills a truncated JPEG
// with grey and reports success, so a cut-off photograph needs this extra check.

class QIODevice;

namespace morvane {

/// Whether the JPEG stream read from the start of `device` reaches its end
/// marker. Data after the end marker (as some cameras append) is allowed.
bool jpeg_stream_is_complete(QIODevice& device);

}  // namespace morvane
