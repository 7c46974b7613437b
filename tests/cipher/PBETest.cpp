/*
 * Checks the PBE cipher. It is built from 48 bytes of key material: the first 16 are the CBC
 * vector and the next 32 are the AES-256 key. It encrypts text to single-line Base64 with PKCS#7
 * padding and decrypts it back. Known answers come from the NIST example and from the openssl
 * tool. Failures come back as none; some of them also write one console line, which ConsoleCapture
 * collects so the tests can check whether a line was printed.
 */
#include "qvsdk/cipher/detail/PBE.h"

#include "cipher/CipherTestSupport.h"
#include "qvsdk/cipher/detail/Base64.h"
#include "support/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qvsdk {
namespace {

using test::Bytes;

// The AES-256 CBC example of NIST SP 800-38A (F.2.5): vector first, then key, as the key material
// orders them.
const Bytes kNistIv = test::hexBytes("000102030405060708090a0b0c0d0e0f");
// The 32-byte AES-256 key of the same NIST example.
const Bytes kNistKey = test::hexBytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

// Builds the 48 bytes of material in the order PBE reads them: the vector, then the key.
Bytes nistMaterial() {
    Bytes material = kNistIv;
    material.insert(material.end(), kNistKey.begin(), kNistKey.end());
    return material;
}

// Returns the bytes 0, 1, 2, …; a size of 48 gives 0 to 47. Sizes here stay far below 256, where
// uint8_t would wrap.
Bytes counting(std::size_t size) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

TEST(PBETest, RefusesKeyMaterialShorterThan48Bytes) {
    EXPECT_EQ(PBE::keyBytesSize(), 48);
    // A new ConsoleCapture on each pass means each size must print exactly its own single line.
    for (const std::size_t size : {0u, 16u, 47u}) {
        test::ConsoleCapture console;
        EXPECT_EQ(PBE::create(counting(size)), nullptr) << size;
        EXPECT_EQ(console.lines(),
                  std::vector<std::string>{"Attempting to initialize PBE with too little data for key and vector"});
    }
}

TEST(PBETest, TakesTheVectorFirstAndTheKeyAfterItIgnoringFurtherBytes) {
    // 64 bytes give the same vector and key as 48; bytes 48 to 63 are ignored, and nothing is
    // printed.
    for (const std::size_t size : {48u, 64u}) {
        test::ConsoleCapture console;
        const auto pbe = PBE::create(counting(size));
        ASSERT_TRUE(pbe);
        EXPECT_EQ(Bytes(pbe->iv().begin(), pbe->iv().end()), counting(16));
        const Bytes all = counting(48);
        EXPECT_EQ(Bytes(pbe->key().begin(), pbe->key().end()), Bytes(all.begin() + 16, all.end()));
        EXPECT_TRUE(console.lines().empty());
    }
}

TEST(PBETest, EncryptsWithAes256CbcAndPkcs7Padding) {
    const auto pbe = PBE::create(nistMaterial());
    ASSERT_TRUE(pbe);
    // Known answers, computed with the openssl command line tool.
    EXPECT_EQ(pbe->encrypt(""), "fpJI5dgpynWT8MVJ2y9bjA==");
    EXPECT_EQ(pbe->encrypt("user"), "OT9f8xEZogD9oxUAU+qc4A==");
    // The two NIST blocks encrypt to the published ciphertext, followed by one block of padding.
    const Bytes plain = test::hexBytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    // 32 bytes is two full blocks, so PKCS#7 adds a whole third block of padding, giving 48 bytes.
    // Only the first 32 appear in the NIST example.
    const auto cipher = dataByDecodingBase64(pbe->encrypt(std::string(plain.begin(), plain.end())).value());
    ASSERT_TRUE(cipher);
    ASSERT_EQ(cipher->size(), 48u);
    EXPECT_EQ(Bytes(cipher->begin(), cipher->begin() + 32),
              test::hexBytes("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"));

    // Decryption inverts both known answers, the empty text included.
    EXPECT_EQ(pbe->decrypt("fpJI5dgpynWT8MVJ2y9bjA=="), "");
    EXPECT_EQ(pbe->decrypt("OT9f8xEZogD9oxUAU+qc4A=="), "user");
}

TEST(PBETest, RoundTripsTextsOfEveryBlockBoundary) {
    const auto pbe = PBE::create(counting(48));
    // The lengths 0, 1, 15, 16 and 17 sit around the 16-byte block size. Multibyte UTF-8 and a
    // long text are also covered.
    for (const std::string& text : {std::string(), std::string("a"), std::string(15, 'x'), std::string(16, 'x'),
                                    std::string(17, 'x'), std::string("p\xC3\xA4sswort \xE2\x82\xAC"),
                                    std::string("<Command><Name>Connect</Name></Command>"), std::string(1000, 'z')}) {
        const auto cipher = pbe->encrypt(text);
        ASSERT_TRUE(cipher);
        // The output is a single Base64 line, with no wrapping.
        EXPECT_EQ(cipher->find('\n'), std::string::npos);
        // PKCS#7 always adds 1 to 16 bytes, so the length is (n/16 + 1) * 16: 0 and 15 give 16,
        // while 16 and 17 give 32.
        EXPECT_EQ(dataByDecodingBase64(*cipher)->size(), (text.size() / 16 + 1) * 16);
        // The vector is fixed by the key material, so encryption is deterministic.
        EXPECT_EQ(pbe->encrypt(text), cipher) << "the same text under one key gives the same ciphertext";
        EXPECT_EQ(pbe->decrypt(*cipher), text);
    }
}

TEST(PBETest, DecryptGivesNoneForMalformedOrUndecryptableInput) {
    const auto pbe = PBE::create(counting(48));
    test::ConsoleCapture console;

    // Malformed Base64: none, silently.
    EXPECT_EQ(pbe->decrypt("abc"), std::nullopt);
    EXPECT_EQ(pbe->decrypt("ab#c"), std::nullopt);
    EXPECT_TRUE(console.lines().empty());

    // Bytes the cipher cannot take: none with the failure line.
    for (const Bytes& cipher : {Bytes{}, Bytes(15, 0x41), Bytes(17, 0x41)}) {
        console.clear();
        EXPECT_EQ(pbe->decrypt(base64StringWithLineLength(cipher, 0)), std::nullopt);
        ASSERT_EQ(console.lines().size(), 1u);
        // rfind with position 0 only matches at the start, so this is a starts-with test.
        EXPECT_EQ(console.lines()[0].rfind("Error encrypting: ", 0), 0u) << console.lines()[0];
    }

    // A plaintext that is not UTF-8 decrypts to none, silently.
    console.clear();
    // The bytes FF FE encrypt as they are, but they are not valid UTF-8, so the decrypted text
    // cannot become a string.
    EXPECT_EQ(pbe->decrypt(pbe->encrypt("\xFF\xFE").value()), std::nullopt);
    EXPECT_TRUE(console.lines().empty());
}

TEST(PBETest, AnotherKeyDoesNotDecrypt) {
    const auto pbe = PBE::create(counting(48));
    Bytes otherMaterial = counting(48);
    // Flips the low bit of byte 47, the last key byte; the vector stays the same.
    otherMaterial[47] ^= 0x01;
    const auto other = PBE::create(otherMaterial);
    test::ConsoleCapture console;
    for (int i = 0; i < 20; ++i) {
        const std::string text = "secret " + std::to_string(i);
        const auto result = other->decrypt(pbe->encrypt(text).value());
        // A wrong key nearly always breaks the padding check. In the rare case the padding happens
        // to be valid, the text that comes back must still differ.
        if (result) {
            EXPECT_NE(*result, text);
        }
    }
    // Nearly every wrong key shows as wrong padding.
    EXPECT_TRUE(console.contains("Error encrypting: "));
}

}  // namespace
}  // namespace qvsdk
