#include "qvsdk/cipher/detail/DHEncryption.h"

#include "qvsdk/cipher/detail/Base64.h"
#include "qvsdk/platform/Console.h"

#include <algorithm>
#include <vector>

namespace qvsdk {

DHEncryption::DHEncryption(std::shared_ptr<DHKeyGenerator> keyGenerator, std::shared_ptr<DHKeyPair> keyPair)
    : keyGenerator_(std::move(keyGenerator)), keyPair_(std::move(keyPair)) {}

std::shared_ptr<DHEncryption> DHEncryption::create() {
    auto keyGenerator = DHKeyGenerator::create();
    if (!keyGenerator) {
        return nullptr;
    }
    auto keyPair = keyGenerator->generateKeyPair();
    if (!keyPair) {
        return nullptr;
    }
    return std::shared_ptr<DHEncryption>(new DHEncryption(std::move(keyGenerator), std::move(keyPair)));
}

std::shared_ptr<DHEncryption> DHEncryption::create(std::shared_ptr<DHKeyPair> keyPair) {
    auto keyGenerator = DHKeyGenerator::create();
    if (!keyGenerator || !keyPair) {
        return nullptr;
    }
    return std::shared_ptr<DHEncryption>(new DHEncryption(std::move(keyGenerator), std::move(keyPair)));
}

std::string DHEncryption::publicKeyEncoded() const {
    std::vector<std::uint8_t> bytes = keyPair_->publicKey().data();
    std::reverse(bytes.begin(), bytes.end());
    bytes.push_back(0x00);
    return base64StringWithLineLength(bytes, 0);
}

namespace {

/// The server's public value from its text: Base64 of its bytes least significant first. Text that
/// is not Base64 gives 0; none when the big number library fails.
std::optional<QVInt> serverValueOf(std::string_view serverPublicKey) {
    std::vector<std::uint8_t> bytes = dataByDecodingBase64(serverPublicKey).value_or(std::vector<std::uint8_t>{});
    std::reverse(bytes.begin(), bytes.end());
    return QVInt::withData(bytes);
}

}  // namespace

bool DHEncryption::isServerValueInRange(const QVInt& serverValue) const {
    if (keyGenerator_->isPublicKeyInRange(serverValue)) {
        return true;
    }
    // 0, 1, P - 1 and P give a shared secret of 0, 1 or P - 1 whatever the own private value, so
    // anyone could compute the key, and values above P are no public value of the group.
    console("Refusing server public key outside 2 to P-2");
    return false;
}

bool DHEncryption::acceptsServerPublicKey(std::string_view serverPublicKey) const {
    const auto serverValue = serverValueOf(serverPublicKey);
    return serverValue && isServerValueInRange(*serverValue);
}

void DHEncryption::generateSecretKeyFromString(std::string_view serverPublicKey) {
    const auto serverValue = serverValueOf(serverPublicKey);

    std::optional<std::vector<std::uint8_t>> keyMaterial;
    if (!serverValue) {
        keyMaterial = std::nullopt;
    } else if (!isServerValueInRange(*serverValue)) {
        // Such a value keys nothing, just as a zero secret does.
        keyMaterial = std::vector<std::uint8_t>{};
    } else {
        keyMaterial = keyGenerator_->secretKeyBytesWithKeySize(static_cast<std::uint64_t>(PBE::keyBytesSize()),
                                                               *serverValue, keyPair_->privateKey());
    }
    if (!keyMaterial) {
        console("Key agreement failed: the big number library reported an error");
        pbe_ = nullptr;
        return;
    }
    pbe_ = PBE::create(*keyMaterial);
}

std::optional<std::string> DHEncryption::encrypt(std::string_view text) const {
    if (!pbe_) {
        return std::nullopt;
    }
    return pbe_->encrypt(text);
}

std::optional<std::string> DHEncryption::decrypt(std::string_view text) const {
    if (!pbe_) {
        return std::nullopt;
    }
    return pbe_->decrypt(text);
}

}  // namespace qvsdk
