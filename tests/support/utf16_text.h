#pragma once
// UTF-16 text for tests of what arrives over the socket as UTF-16.

#include <QString>
#include <string>

namespace morvane::test {

/// UTF-8 text as the UTF-16 a socket would deliver.
inline std::u16string utf16(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
}

}  // namespace morvane::test
