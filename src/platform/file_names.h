#pragma once
// Names the program makes for files and folders must fit the file system's
// limit on one path component, however long the photograph's name is.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::platform {

/// Longest file or folder name, in UTF-8 bytes, that every supported file system
/// takes (Linux file systems count 255 bytes; Windows counts 255 UTF-16 units,
/// which never take more than the UTF-8 bytes of the same text).
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

/// The longest prefix of `text` of at most `max_bytes` bytes that does not end
/// inside a UTF-8 sequence. Bytes that are not valid UTF-8 count one each.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

/// `stem` + `tail`, the stem cut at a UTF-8 boundary so that the whole name
/// takes at most MAX_FILE_NAME_BYTES; `tail` (a counter, a suffix, the
/// extension) is always kept whole.
std::string fit_file_name(std::string_view stem, std::string_view tail);

/// Whether the path's native name is valid Unicode text (UTF-8 bytes on POSIX, UTF-16
/// without a lone surrogate on Windows), so that it survives every conversion to text and back.
bool is_unicode_name(const std::filesystem::path& path);

/// The path as UTF-8 text to show, each part of its native name that is no text (see
/// is_unicode_name) written as U+FFFD. Never fails.
std::string name_text(const std::filesystem::path& path);

}  // namespace morvane::platform
