#pragma once

#include "qvsdk/QVSDKExport.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvsdk {

/// AES-256 in CBC mode with PKCS#7 padding under one key and initialisation vector, both fixed when
/// the cipher is made. Ciphertexts travel as Base64 text on one line.
class QVSDK_EXPORT PBE {
public:
    /// The number of bytes of key material a PBE needs: 16 for the vector, then 32 for the key.
    static constexpr std::int32_t keyBytesSize() { return 48; }

    /// A cipher keyed from `data`: bytes 0 to 15 are the initialisation vector, bytes 16 to 47 the
    /// key, further bytes are ignored. None, with a console line, when there are fewer than 48.
    static std::shared_ptr<PBE> create(std::span<const std::uint8_t> data);

    PBE(const PBE&) = delete;
    PBE& operator=(const PBE&) = delete;

    /** @{ */
    /// The AES-256 key and the initialisation vector derived from the data.
    const std::array<std::uint8_t, 32>& key() const { return key_; }
    const std::array<std::uint8_t, 16>& iv() const { return iv_; }
    /** @} */

    /// The Base64 ciphertext of the UTF-8 text `text`; none, with a console line, when the cipher fails.
    std::optional<std::string> encrypt(std::string_view text) const;
    /// The text of the Base64 ciphertext `text`; none for malformed Base64, a failing cipher (with a
    /// console line; a wrong key usually shows as wrong padding) or bytes that are not UTF-8.
    std::optional<std::string> decrypt(std::string_view text) const;

private:
    PBE() = default;

    std::array<std::uint8_t, 32> key_{};
    std::array<std::uint8_t, 16> iv_{};
};

}  // namespace qvsdk
