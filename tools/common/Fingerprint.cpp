/*
 * Hashes a certificate's DER bytes with SHA-256 and writes the digest as upper-case hex pairs
 * joined by colons: 95 characters for 32 bytes.
 */
#include "common/Fingerprint.h"

#include <openssl/evp.h>

#include <array>

namespace qvsdk::tools {

std::string sha256Fingerprint(const std::vector<std::uint8_t>& der) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        // A failed digest gives a fixed placeholder rather than an empty string.
        return "(no fingerprint)";
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0) {
            text += ':';
        }
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace qvsdk::tools
