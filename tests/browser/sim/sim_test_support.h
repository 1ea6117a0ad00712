#pragma once
// Shared bits of the simulator's tests: the Qt application they need, file and hash helpers.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace morvane::test {

/// Reads a whole file as bytes.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Lower-case hexadecimal SHA-256.
inline std::string sha256_hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

/// A sample photograph of the shared test fixtures.
inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(MORVANE_SOURCE_DIR) / "tests" / "fixtures" / name;
}

}  // namespace morvane::test
