/*
 * Computes SHA-256 with OpenSSL on systems other than Windows: the constructor starts the digest,
 * add feeds it in as many pieces as the caller likes, and hex_digest finishes it.
 */
#include "file_queue/sha256.h"

#ifndef _WIN32

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace morvane {

struct Sha256::State {
    // The deleter frees the context even when the constructor throws after allocating it.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
    if (!_state->context || EVP_DigestInit_ex(_state->context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t size) {
    if (EVP_DigestUpdate(_state->context.get(), data, size) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_state->context.get(), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-256 finalisation failed");
    // Only the bytes written are converted: SHA-256 fills 32, while the array fits the largest
    // digest.
    return hex_text(digest.data(), length);
}

}  // namespace morvane

#endif  // _WIN32
