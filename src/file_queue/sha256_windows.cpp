/*
 * Computes SHA-256 with the Windows CNG functions. All hashes share one algorithm provider, opened
 * by the first one constructed, while each object owns its own hash handle. Data goes in through
 * add, and hex_digest finishes the hash.
 */
#include "file_queue/sha256.h"

#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace morvane {

namespace {

constexpr std::size_t SHA256_BYTES = 32;

// Negative NTSTATUS values are warnings and errors; success and informational codes are zero or
// above.
bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// One provider for the process: opening it loads the algorithm, which is the costly part.
class Sha256Provider {
  public:
    Sha256Provider() {
        // A failure is kept as a null handle, which the Sha256 constructor turns into its
        // exception.
        if (!succeeded(BCryptOpenAlgorithmProvider(&_handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            _handle = nullptr;
    }
    ~Sha256Provider() {
        if (_handle) BCryptCloseAlgorithmProvider(_handle, 0);
    }
    Sha256Provider(const Sha256Provider&) = delete;
    Sha256Provider& operator=(const Sha256Provider&) = delete;

    BCRYPT_ALG_HANDLE handle() const { return _handle; }

  private:
    BCRYPT_ALG_HANDLE _handle = nullptr;
};

BCRYPT_ALG_HANDLE sha256_provider() {
    // A local static is initialised once, on the first call, even when several threads arrive
    // together.
    static const Sha256Provider provider;
    return provider.handle();
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
    const BCRYPT_ALG_HANDLE provider = sha256_provider();
    // Without a buffer of ours, the system keeps the hash object itself.
    if (!provider || !succeeded(BCryptCreateHash(provider, &_state->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t size) {
    while (size > 0) {
        // The length parameter is a 32-bit ULONG, so larger input is split: 5 GiB goes in as
        // 4294967295 bytes and then 1073741825.
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
        // The function takes a non-const pointer although the data is only input, hence the cast.
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data));
        if (!succeeded(BCryptHashData(_state->hash, bytes, piece, 0)))
            throw std::runtime_error("SHA-256 update failed");
        data += piece;
        size -= piece;
    }
}

std::string Sha256::hex_digest() {
    std::array<unsigned char, SHA256_BYTES> digest{};
    // The size passed must equal the digest length of the algorithm, so the array has exactly 32
    // bytes.
    if (!succeeded(BCryptFinishHash(_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw std::runtime_error("SHA-256 finalisation failed");
    return hex_text(digest.data(), digest.size());
}

}  // namespace morvane

#endif  // _WIN32
