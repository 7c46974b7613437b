#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/cipher/detail/DHKeyGenerator.h"
#include "qvsdk/cipher/detail/DHKeyPair.h"
#include "qvsdk/cipher/detail/PBE.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qvsdk {

/// The credential cipher of one key agreement with the server.
///
/// It makes its own key pair in the SKIP group when it is made; its public value goes to the server
/// (`publicKeyEncoded()`), and the server's public value keys it (`generateSecretKeyFromString()`).
/// From then on it turns text into Base64 ciphertext and back. Unkeyed, `encrypt()` and `decrypt()`
/// give none.
class QVSDK_EXPORT DHEncryption {
public:
    /// A cipher with a fresh key pair; none when the big number library fails.
    static std::shared_ptr<DHEncryption> create();
    /// A cipher with the given key pair; none for a null pair or when the big number library fails.
    static std::shared_ptr<DHEncryption> create(std::shared_ptr<DHKeyPair> keyPair);

    DHEncryption(const DHEncryption&) = delete;
    DHEncryption& operator=(const DHEncryption&) = delete;

    /// The group parameters of the key agreement.
    const std::shared_ptr<DHKeyGenerator>& keyGenerator() const { return keyGenerator_; }
    /// The client's key pair.
    const std::shared_ptr<DHKeyPair>& keyPair() const { return keyPair_; }
    /// The symmetric cipher; null until the cipher is keyed.
    const std::shared_ptr<PBE>& pbe() const { return pbe_; }

    /// The own public value as the server expects it: its minimal bytes least significant first,
    /// then one 0x00 byte, in Base64 (172 characters for a 1024-bit value).
    std::string publicKeyEncoded() const;

    /// Keys the cipher from the server's public value: Base64 of its bytes least significant first,
    /// of any length. Replaces an earlier key. A value that is not valid Base64, that lies outside
    /// 2 to P − 2 or gives a zero secret leaves the cipher unkeyed, with a console line.
    void generateSecretKeyFromString(std::string_view serverPublicKey);
    /// True when `serverPublicKey` can key this cipher: Base64 of a value in 2 to P − 2. Asks without
    /// keying; a value outside that range writes the console line that keying with it would.
    bool acceptsServerPublicKey(std::string_view serverPublicKey) const;

    /// The Base64 ciphertext of `text`; none while unkeyed or when the cipher fails.
    std::optional<std::string> encrypt(std::string_view text) const;
    /// The text of the Base64 ciphertext `text`; none while unkeyed or when it does not decrypt.
    std::optional<std::string> decrypt(std::string_view text) const;

private:
    /// True for a server value in 2 to P − 2; otherwise false, with a console line.
    bool isServerValueInRange(const QVInt& serverValue) const;

    DHEncryption(std::shared_ptr<DHKeyGenerator> keyGenerator, std::shared_ptr<DHKeyPair> keyPair);

    const std::shared_ptr<DHKeyGenerator> keyGenerator_;
    const std::shared_ptr<DHKeyPair> keyPair_;
    std::shared_ptr<PBE> pbe_;
};

}  // namespace qvsdk
