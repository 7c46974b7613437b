// Feeds arbitrary text to what the cipher reads from the server: Base64 decoding, decryption with a
// keyed cipher, and the server's public value that keys a cipher. The first byte chooses which; the
// rest is the text. None may crash or read out of bounds, and whatever one cipher encrypts the other
// of its pair gives back unchanged.
#include "FuzzSupport.h"

#include "qvsdk/cipher/detail/Base64.h"
#include "qvsdk/platform/detail/StringEncoding.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet();
    fuzz::CipherPair::shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto& pair = fuzz::CipherPair::shared();
    switch (data[0] % 4) {
    case 0: {
        const auto bytes = qvsdk::dataByDecodingBase64(text);
        const auto decoded = qvsdk::stringByDecodingBase64(text);
        // The text form is the bytes, when they are text at all.
        if (decoded && (!bytes || *decoded != std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                               bytes->size()))) {
            __builtin_trap();
        }
        break;
    }
    case 1: {
        volatile std::size_t length = pair.client->decrypt(text).value_or("").size();
        (void)length;
        break;
    }
    case 2: {
        const auto cipherText = pair.server->encrypt(text);
        if (cipherText && qvsdk::isValidUTF8(std::span(data + 1, size - 1)) && pair.client->decrypt(*cipherText) != text) {
            __builtin_trap();
        }
        break;
    }
    default: {
        // A fresh cipher keyed by a public value from the wire, as a Connect reply delivers it.
        auto cipher = qvsdk::DHEncryption::create(pair.client->keyPair());
        if (cipher) {
            cipher->generateSecretKeyFromString(text);
            volatile bool keyed = cipher->pbe() != nullptr;
            (void)keyed;
        }
        break;
    }
    }
    return 0;
}
