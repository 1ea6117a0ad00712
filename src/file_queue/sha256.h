#pragma once
// SHA-256 over streamed bytes, from the system's own cryptography on Windows (CNG) and
// from OpenSSL elsewhere: both use the processor's SHA and vector units, which hash
// several times faster than a portable implementation, and a scan hashes every photograph.

#include <cstddef>
#include <memory>
#include <string>

namespace morvane {

class Sha256 {
  public:
    /// Throws std::runtime_error when the system offers no SHA-256.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, std::size_t size);
    /// The digest of everything added, as 64 lower-case hexadecimal digits; once only.
    std::string hex_digest();

  private:
    struct State;
    std::unique_ptr<State> _state;
};

/// `count` bytes as lower-case hexadecimal digits, two per byte.
std::string hex_text(const unsigned char* bytes, std::size_t count);

}  // namespace morvane
