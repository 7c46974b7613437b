#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/cipher/detail/QVInt.h"

#include <memory>
#include <string>

namespace qvsdk {

/// A Diffie-Hellman key pair: the secret exponent and the generator raised to it. Immutable.
class QVSDK_EXPORT DHKeyPair {
public:
    /// A pair whose two values are 0; none when the big number library fails.
    static std::shared_ptr<DHKeyPair> create();
    /// A pair of the given values.
    static std::shared_ptr<DHKeyPair> create(QVInt privateKey, QVInt publicKey);

    DHKeyPair(const DHKeyPair&) = delete;
    DHKeyPair& operator=(const DHKeyPair&) = delete;

    /** @{ */
    /// The secret exponent, and the generator raised to it.
    const QVInt& privateKey() const { return privateKey_; }
    const QVInt& publicKey() const { return publicKey_; }
    /** @} */

    /// The class, the object's address and the public value in decimal; never the private value.
    std::string description() const;

private:
    DHKeyPair(QVInt privateKey, QVInt publicKey);

    const QVInt privateKey_;
    const QVInt publicKey_;
};

}  // namespace qvsdk
