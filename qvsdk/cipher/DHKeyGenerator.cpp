/*
 * Diffie–Hellman key agreement over the fixed 1024-bit modulus with generator 2 (default
 * `create`), or over any P and G that are passed in. The private value x is 20 random bytes, the
 * public value is G^x mod P, and the shared secret is peer^x mod P, stretched to the key size by
 * repeating its bytes least significant first. Peer values from 2 to P−2 are accepted. A
 * big-number failure shows up as null or none.
 */
#include "qvsdk/cipher/detail/DHKeyGenerator.h"

#include <array>

namespace qvsdk {

namespace {

/// The 1024-bit modulus of the SKIP key-management protocol, most significant byte first.
// clang-format off
constexpr std::array<std::uint8_t, 128> skip1024ModulusBytes = {
    0xf4, 0x88, 0xfd, 0x58, 0x4e, 0x49, 0xdb, 0xcd, 0x20, 0xb4, 0x9d, 0xe4, 0x91, 0x07, 0x36, 0x6b,
    0x33, 0x6c, 0x38, 0x0d, 0x45, 0x1d, 0x0f, 0x7c, 0x88, 0xb3, 0x1c, 0x7c, 0x5b, 0x2d, 0x8e, 0xf6,
    0xf3, 0xc9, 0x23, 0xc0, 0x43, 0xf0, 0xa5, 0x5b, 0x18, 0x8d, 0x8e, 0xbb, 0x55, 0x8c, 0xb8, 0x5d,
    0x38, 0xd3, 0x34, 0xfd, 0x7c, 0x17, 0x57, 0x43, 0xa3, 0x1d, 0x18, 0x6c, 0xde, 0x33, 0x21, 0x2c,
    0xb5, 0x2a, 0xff, 0x3c, 0xe1, 0xb1, 0x29, 0x40, 0x18, 0x11, 0x8d, 0x7c, 0x84, 0xa7, 0x0a, 0x72,
    0xd6, 0x86, 0xc4, 0x03, 0x19, 0xc8, 0x07, 0x29, 0x7a, 0xca, 0x95, 0x0c, 0xd9, 0x96, 0x9f, 0xab,
    0xd0, 0x0a, 0x50, 0x9b, 0x02, 0x46, 0xd3, 0x08, 0x3d, 0x66, 0xa4, 0x5d, 0x41, 0x9f, 0x9c, 0x7c,
    0xbd, 0x89, 0x4b, 0x22, 0x19, 0x26, 0xba, 0xab, 0xa2, 0x5e, 0xc3, 0x55, 0xe9, 0x2f, 0x78, 0xc7,
};
// clang-format on

constexpr std::uint32_t kPrivateKeyBytes = 20;

}  // namespace

DHKeyGenerator::DHKeyGenerator(QVInt P, QVInt G) : P_(std::move(P)), G_(std::move(G)) {}

// If either big number cannot be built, the result is null.
std::shared_ptr<DHKeyGenerator> DHKeyGenerator::create() {
    auto P = QVInt::withData(skip1024ModulusBytes);
    auto G = QVInt::withSI(2);
    if (!P || !G) {
        return nullptr;
    }
    return create(std::move(*P), std::move(*G));
}

std::shared_ptr<DHKeyGenerator> DHKeyGenerator::create(QVInt P, QVInt G) {
    return std::shared_ptr<DHKeyGenerator>(new DHKeyGenerator(std::move(P), std::move(G)));
}

std::shared_ptr<DHKeyPair> DHKeyGenerator::generateKeyPair() const {
    // A 160-bit private exponent; if random generation fails, the result is null.
    const auto x = QVInt::randomWithNumberOfBytes(kPrivateKeyBytes);
    if (!x) {
        return nullptr;
    }
    return generateKeyPairWithX(*x);
}

std::shared_ptr<DHKeyPair> DHKeyGenerator::generateKeyPairWithX(const QVInt& x) const {
    // Modular exponentiation; if it fails, no key pair is made.
    auto y = G_.pow(x, P_);
    if (!y) {
        return nullptr;
    }
    return DHKeyPair::create(x, std::move(*y));
}

std::optional<QVInt> DHKeyGenerator::generateSecretKeyWithPublicKey(const QVInt& publicKey,
                                                                    const QVInt& privateKey) const {
    return publicKey.pow(privateKey, P_);
}

std::optional<std::vector<std::uint8_t>> DHKeyGenerator::secretKeyBytesWithKeySize(std::uint64_t keySize,
                                                                                   const QVInt& publicKey,
                                                                                   const QVInt& privateKey) const {
    const auto secret = generateSecretKeyWithPublicKey(publicKey, privateKey);
    if (!secret) {
        return std::nullopt;
    }
    // Read most significant byte first, the same order in which the modulus is built from its
    // table.
    const std::vector<std::uint8_t> bigEndian = secret->data();
    const std::size_t m = bigEndian.size();
    // An empty byte form gives empty material rather than keySize bytes.
    if (m == 0) {
        return std::vector<std::uint8_t>{};
    }
    // With secret bytes [a, b, c] (most significant first) and keySize 5, the loop gives c, b, a,
    // c, b; a keySize below m uses only the lowest bytes.
    std::vector<std::uint8_t> material(keySize);
    for (std::size_t i = 0; i < material.size(); ++i) {
        material[i] = bigEndian[m - 1 - (i % m)];
    }
    return material;
}

bool DHKeyGenerator::isPublicKeyInRange(const QVInt& publicKey) const {
    const auto two = QVInt::withSI(2);
    if (!two) {
        return false;
    }
    // highest is P − 2; if the subtraction fails, the check fails and the value is refused.
    const auto highest = P_.minus(*two);
    return highest && publicKey >= *two && publicKey <= *highest;
}

}  // namespace qvsdk
