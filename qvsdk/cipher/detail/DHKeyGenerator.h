#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/cipher/detail/DHKeyPair.h"
#include "qvsdk/cipher/detail/QVInt.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qvsdk {

/// Diffie-Hellman over one group (modulus `P`, generator `G`): makes key pairs, computes the shared
/// secret and turns it into key material. The factories and operations give none when the big
/// number library fails.
class QVSDK_EXPORT DHKeyGenerator {
public:
    /// The 1024-bit SKIP group: its 128-byte modulus, generator 2.
    static std::shared_ptr<DHKeyGenerator> create();
    /// A generator for the group (`P`, `G`).
    static std::shared_ptr<DHKeyGenerator> create(QVInt P, QVInt G);

    DHKeyGenerator(const DHKeyGenerator&) = delete;
    DHKeyGenerator& operator=(const DHKeyGenerator&) = delete;

    /** @{ */
    /// The prime modulus and the generator.
    const QVInt& P() const { return P_; }
    const QVInt& G() const { return G_; }
    /** @} */

    /// A fresh key pair with a random 160-bit private value whose top bit is set.
    std::shared_ptr<DHKeyPair> generateKeyPair() const;
    /// The key pair of the private value `x`.
    std::shared_ptr<DHKeyPair> generateKeyPairWithX(const QVInt& x) const;

    /// The shared secret: `publicKey` (the peer's, used as it is) raised to `privateKey`, modulo `P`.
    std::optional<QVInt> generateSecretKeyWithPublicKey(const QVInt& publicKey, const QVInt& privateKey) const;

    /// `keySize` bytes of key material: the shared secret's least significant bytes, least significant
    /// first, starting again at the least significant byte when the secret is shorter. A zero secret
    /// gives no bytes.
    std::optional<std::vector<std::uint8_t>> secretKeyBytesWithKeySize(std::uint64_t keySize, const QVInt& publicKey,
                                                                       const QVInt& privateKey) const;

    /// True when a peer's public value lies in 2 to P − 2. With 0, 1, P − 1 or P the shared secret does
    /// not depend on the own private value; values above P are no public value of the group.
    bool isPublicKeyInRange(const QVInt& publicKey) const;

private:
    DHKeyGenerator(QVInt P, QVInt G);

    const QVInt P_;
    const QVInt G_;
};

}  // namespace qvsdk
