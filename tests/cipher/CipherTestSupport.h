#pragma once

// Helpers for the cipher tests. The Base64 and byte-order helpers here use OpenSSL directly, so that
// the tests can check the classes under test against a computation of their own.

#include "qvsdk/cipher/detail/QVInt.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdk::test {

using Bytes = std::vector<std::uint8_t>;

inline QVInt number(std::int64_t value) { return QVInt::withSI(value).value(); }

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

/// `text` with every character other than letters, digits and "+/=" written as _xNN, for test names.
inline std::string printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x80 && std::isalnum(byte)) || c == '+' || c == '/' || c == '=') {
            out += c;
        } else {
            out += "_x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out.empty() ? "empty" : out;
}

inline std::string printable(const Bytes& bytes) {
    return printable(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline Bytes hexBytes(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

/// The SKIP 1024-bit modulus, written out here once more so that the tests do not take it from the
/// code under test.
inline constexpr std::string_view kSkip1024ModulusHex =
    "F488FD584E49DBCD20B49DE49107366B336C380D451D0F7C88B31C7C5B2D8EF6"
    "F3C923C043F0A55B188D8EBB558CB85D38D334FD7C175743A31D186CDE33212C"
    "B52AFF3CE1B1294018118D7C84A70A72D686C40319C807297ACA950CD9969FAB"
    "D00A509B0246D3083D66A45D419F9C7CBD894B221926BAABA25EC355E92F78C7";

struct BignumFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

inline Bignum bignumFromHex(std::string_view hex) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, std::string(hex).c_str());
    return Bignum(bn);
}

inline Bignum bignumFromBytes(const Bytes& bigEndian) {
    return Bignum(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
}

/// `bn` as `length` bytes, least significant first (OpenSSL's own little-endian conversion).
inline Bytes littleEndian(const BIGNUM* bn, int length) {
    Bytes bytes(static_cast<std::size_t>(length));
    BN_bn2lebinpad(bn, bytes.data(), length);
    return bytes;
}

/// The minimal bytes of `bn`, least significant first.
inline Bytes minimalLittleEndian(const BIGNUM* bn) { return littleEndian(bn, BN_num_bytes(bn)); }

/// base ^ exponent mod modulus with OpenSSL.
inline Bignum modExp(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus) {
    Bignum result(BN_new());
    BN_CTX* context = BN_CTX_new();
    BN_mod_exp(result.get(), base, exponent, modulus, context);
    BN_CTX_free(context);
    return result;
}

/// Standard Base64 of `bytes` with OpenSSL's encoder.
inline std::string opensslBase64(const Bytes& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

/// The bytes of the unbroken Base64 text `text` with OpenSSL's decoder (which keeps the padding
/// bytes; they are dropped here).
inline std::optional<Bytes> opensslDecodeBase64(std::string_view text) {
    Bytes bytes(text.size() / 4 * 3 + 3);
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
        ++padding;
    }
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

/// AES-256-CBC with PKCS#7 padding through OpenSSL's EVP interface; none when OpenSSL refuses.
inline std::optional<Bytes> opensslAes256Cbc(bool encrypting, const Bytes& key, const Bytes& iv, const Bytes& input) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    Bytes output(input.size() + 16);
    int updated = 0;
    int finished = 0;
    const bool ok =
        EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypting ? 1 : 0) == 1 &&
        EVP_CipherUpdate(context, output.data(), &updated, input.data(), static_cast<int>(input.size())) == 1 &&
        EVP_CipherFinal_ex(context, output.data() + updated, &finished) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) {
        return std::nullopt;
    }
    output.resize(static_cast<std::size_t>(updated + finished));
    return output;
}

}  // namespace qvsdk::test
