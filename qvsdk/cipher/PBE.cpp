/*
 * Encrypts and decrypts text with AES-256-CBC under the key and vector that are fixed when a PBE
 * is made from 48 bytes of key material. Encrypt sends the text's bytes through crypt and
 * Base64-encodes the result on one line. Decrypt reverses that: Base64 first, then crypt, then a
 * UTF-8 check. Cipher failures are reported on the console and come back as none.
 */
#include "qvsdk/cipher/detail/PBE.h"

#include "qvsdk/cipher/detail/Base64.h"
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/detail/StringEncoding.h"
#include "qvsdk/platform/detail/OpenSSLLifetime.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace qvsdk {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

/// The AES-256-CBC implementation, looked up once: a cipher named by its legacy accessor is looked up
/// anew by every initialisation.
const EVP_CIPHER* aes256CBC() {
    // The lambda runs once, on first use, so every later call shares one cipher object. When
    // fetching fails, the queued error is cleared and the built-in legacy cipher is used instead.
    static const EVP_CIPHER* const cipher = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        if (!fetched) {
            ERR_clear_error();
            return EVP_aes_256_cbc();
        }
        return fetched;  // kept for the life of the process
    }();
    return cipher;
}

/// Runs AES-256-CBC with PKCS#7 padding over `input` in one direction. On failure writes the console
/// line with OpenSSL's error code (or -1 when OpenSSL gave none) and gives none.
std::optional<std::vector<std::uint8_t>> crypt(bool encrypting, const std::array<std::uint8_t, 32>& key,
                                               const std::array<std::uint8_t, 16>& iv,
                                               std::span<const std::uint8_t> input) {
    constexpr std::size_t kBlockSize = 16;
    // Padding adds between 1 and 16 bytes on encryption, so the input plus one block always fits:
    // 5 bytes give 16 bytes of ciphertext, and 16 bytes give 32.
    std::vector<std::uint8_t> output(input.size() + kBlockSize);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int updated = 0;
    int finished = 0;
    // The size check keeps both the int cast and the final write position inside int range. The
    // chain stops at the first failing step.
    const bool ok =
        context && input.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) - kBlockSize &&
        EVP_CipherInit_ex(context.get(), aes256CBC(), nullptr, key.data(), iv.data(), encrypting ? 1 : 0) == 1 &&
        EVP_CipherUpdate(context.get(), output.data(), &updated, input.data(), static_cast<int>(input.size())) == 1 &&
        EVP_CipherFinal_ex(context.get(), output.data() + updated, &finished) == 1;
    if (!ok) {
        // The error queue is cleared so that no stale entry reaches the next OpenSSL user on this
        // thread.
        const unsigned long error = ERR_peek_last_error();
        ERR_clear_error();
        console("Error encrypting: %d", error != 0 ? static_cast<int>(error) : -1);
        return std::nullopt;
    }
    // Update and final output are written one after the other, so their sum is the real length.
    output.resize(static_cast<std::size_t>(updated) + static_cast<std::size_t>(finished));
    return output;
}

}  // namespace

std::shared_ptr<PBE> PBE::create(std::span<const std::uint8_t> data) {
    detail::keepOpenSSLUntilExit();
    if (data.size() < static_cast<std::size_t>(keyBytesSize())) {
        console("Attempting to initialize PBE with too little data for key and vector");
        return nullptr;
    }
    std::shared_ptr<PBE> pbe(new PBE());
    std::copy_n(data.begin(), pbe->iv_.size(), pbe->iv_.begin());
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pbe->iv_.size()), pbe->key_.size(), pbe->key_.begin());
    return pbe;
}

std::optional<std::string> PBE::encrypt(std::string_view text) const {
    const std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const auto cipher = crypt(true, key_, iv_, plain);
    if (!cipher) {
        return std::nullopt;
    }
    return base64StringWithLineLength(*cipher, 0);
}

std::optional<std::string> PBE::decrypt(std::string_view text) const {
    const auto cipher = dataByDecodingBase64(text);
    if (!cipher) {
        return std::nullopt;
    }
    const auto plain = crypt(false, key_, iv_, *cipher);
    if (!plain) {
        return std::nullopt;
    }
    return stringWithData(*plain, StringEncoding::utf8);
}

}  // namespace qvsdk
