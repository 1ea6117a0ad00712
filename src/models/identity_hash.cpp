/*
 * Shortens SHA-256 digests to text keys and rounds doubles to whole numbers, keeping no state.
 */
#include "models/identity_hash.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cmath>

namespace morvane {

std::string short_sha256(std::string_view text) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                 QCryptographicHash::Sha256)
            .toHex();
    return digest.left(16).toStdString();
}

long long round_half_even(double value) {
    // NaN and infinities have no integer value, and llrint's result for them is unspecified, so
    // they become 0.
    if (!std::isfinite(value)) return 0;
    // The default floating-point rounding mode rounds halves to even.
    return std::llrint(value);
}

}  // namespace morvane
