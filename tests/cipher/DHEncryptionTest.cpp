/*
 * Tests DHEncryption: creation with a fresh key pair and no key yet (pbe() null), the public key's
 * wire form, agreement between two instances, rekeying, and refusal of server values that would
 * give a guessable secret. Server values are built here by reversing QVInt::data() to
 * least-significant-first and encoding with OpenSSL's Base64, so they do not come from the class's
 * own encoder. ConsoleCapture collects console output, letting tests check that a refusal prints
 * kTooLittleData and that other calls print nothing. Each test creates its own instances.
 */
#include "qvsdk/cipher/detail/DHEncryption.h"

#include "cipher/CipherTestSupport.h"
#include "support/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qvsdk {
namespace {

using test::Bytes;
using test::number;

// This is the message printed on every refusal; the refused-value tests search the captured
// console for it.
const std::string kTooLittleData = "Attempting to initialize PBE with too little data for key and vector";

/// The server's wire form of a value: its bytes least significant first, then `extraZeros` zero
/// bytes, in Base64.
std::string serverWireForm(const QVInt& value, std::size_t extraZeros = 0) {
    // Reversing turns the bytes of data() into the least-significant-first order the cipher reads;
    // appended zeros land at the most significant end, so they leave the number unchanged.
    Bytes bytes = value.data();
    std::reverse(bytes.begin(), bytes.end());
    bytes.insert(bytes.end(), extraZeros, 0x00);
    return test::opensslBase64(bytes);
}

// Both helpers dereference pbe(), so they are only valid once the cipher has been keyed.
Bytes keyOf(const DHEncryption& cipher) { return Bytes(cipher.pbe()->key().begin(), cipher.pbe()->key().end()); }
Bytes ivOf(const DHEncryption& cipher) { return Bytes(cipher.pbe()->iv().begin(), cipher.pbe()->iv().end()); }

TEST(DHEncryptionTest, StartsUnkeyedWithAFreshKeyPair) {
    const auto a = DHEncryption::create();
    const auto b = DHEncryption::create();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pbe(), nullptr);
    // Two instances must draw different private values.
    EXPECT_NE(a->keyPair()->privateKey(), b->keyPair()->privateKey());
    EXPECT_EQ(a->keyGenerator()->P(), DHKeyGenerator::create()->P());

    test::ConsoleCapture console;
    // Without a key, encrypt and decrypt give none and print nothing, unlike a refused server
    // value.
    EXPECT_EQ(a->encrypt("user"), std::nullopt);
    EXPECT_EQ(a->decrypt("fpJI5dgpynWT8MVJ2y9bjA=="), std::nullopt);
    EXPECT_TRUE(console.lines().empty());

    // A null key pair makes creation fail instead of producing an unusable cipher.
    EXPECT_EQ(DHEncryption::create(nullptr), nullptr);
}

TEST(DHEncryptionTest, PublicKeyTravelsLittleEndianWithOneZeroByteAppended) {
    const auto generator = DHKeyGenerator::create();
    // Public values of 128 and 127 significant bytes, and a fresh one.
    Bytes value128(128, 0x5a);
    // Setting a top byte of 0x80 keeps all 128 bytes significant, and 0x01 keeps 127.
    value128[0] = 0x80;
    Bytes value127(127, 0xa5);
    value127[0] = 0x01;
    const std::vector<std::shared_ptr<DHEncryption>> ciphers = {
        DHEncryption::create(DHKeyPair::create(number(3), QVInt::withData(value128).value())),
        DHEncryption::create(DHKeyPair::create(number(3), QVInt::withData(value127).value())), DHEncryption::create()};
    for (const auto& cipher : ciphers) {
        ASSERT_TRUE(cipher);
        const std::string wire = cipher->publicKeyEncoded();
        // 128 significant bytes plus the zero byte make 129 bytes, and 4 × ceil(129 / 3) = 172;
        // 127 + 1 = 128 bytes also give 172.
        EXPECT_EQ(wire.size(), 172u);
        const auto decoded = test::opensslDecodeBase64(wire);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->back(), 0x00);
        Bytes expected = test::minimalLittleEndian(cipher->keyPair()->publicKey().valPtr());
        expected.push_back(0x00);
        EXPECT_EQ(*decoded, expected);
    }
}

TEST(DHEncryptionTest, TwoCiphersAgreeOnKeyAndVector) {
    const auto a = DHEncryption::create();
    const auto b = DHEncryption::create();
    a->generateSecretKeyFromString(b->publicKeyEncoded());
    b->generateSecretKeyFromString(a->publicKeyEncoded());
    ASSERT_TRUE(a->pbe() && b->pbe());
    EXPECT_EQ(keyOf(*a), keyOf(*b));
    EXPECT_EQ(ivOf(*a), ivOf(*b));

    const std::string text = "<Command><Name>Login</Name></Command> \xC3\xA9";
    EXPECT_EQ(b->decrypt(a->encrypt(text).value()), text);
    EXPECT_EQ(a->decrypt(b->encrypt(text).value()), text);

    const auto empty = a->encrypt("");
    ASSERT_TRUE(empty);
    // Empty text still encrypts to one 16-byte block of padding, which is 24 Base64 characters.
    EXPECT_EQ(empty->size(), 24u);
    EXPECT_EQ(b->decrypt(*empty), "");
    // Key and vector stay fixed for an agreement, so equal texts give equal ciphertexts.
    EXPECT_EQ(a->encrypt(text), a->encrypt(text));
}

TEST(DHEncryptionTest, TrailingZeroBytesOfTheServerValueChangeNothing) {
    const auto client = DHEncryption::create();
    const QVInt serverValue = DHKeyGenerator::create()->generateKeyPair()->publicKey();
    client->generateSecretKeyFromString(serverWireForm(serverValue));
    ASSERT_TRUE(client->pbe());
    const Bytes key = keyOf(*client);
    const Bytes iv = ivOf(*client);
    for (const std::size_t zeros : {1u, 2u, 5u}) {
        client->generateSecretKeyFromString(serverWireForm(serverValue, zeros));
        ASSERT_TRUE(client->pbe()) << zeros;
        EXPECT_EQ(keyOf(*client), key) << zeros;
        EXPECT_EQ(ivOf(*client), iv) << zeros;
    }
}

TEST(DHEncryptionTest, KeyingAgainReplacesTheKeyButKeepsTheKeyPair) {
    const auto client = DHEncryption::create();
    const auto pair = client->keyPair();
    const auto generator = DHKeyGenerator::create();
    client->generateSecretKeyFromString(serverWireForm(generator->generateKeyPair()->publicKey()));
    const Bytes firstKey = keyOf(*client);
    const std::string cipherText = client->encrypt("text").value();
    client->generateSecretKeyFromString(serverWireForm(generator->generateKeyPair()->publicKey()));
    ASSERT_TRUE(client->pbe());
    // The cipher keeps its key pair but takes a second server value, so it must derive a new key.
    EXPECT_NE(keyOf(*client), firstKey);
    EXPECT_EQ(client->keyPair(), pair);
    // Under the new key the old ciphertext either fails to decrypt or gives other bytes.
    EXPECT_NE(client->decrypt(cipherText), "text");
}

TEST(DHEncryptionTest, ACipherOfAnotherAgreementDoesNotDecrypt) {
    const auto a = DHEncryption::create();
    const auto b = DHEncryption::create();
    const auto c = DHEncryption::create();
    a->generateSecretKeyFromString(b->publicKeyEncoded());
    // a and c pair b's public value with different private values, so their secrets differ.
    c->generateSecretKeyFromString(b->publicKeyEncoded());
    test::ConsoleCapture console;
    for (int i = 0; i < 10; ++i) {
        const std::string text = "password " + std::to_string(i);
        // A wrong key almost always breaks the padding ("Error encrypting: ..."); now and then the
        // padding happens to be valid and the text is garbage, which may or may not be UTF-8.
        const auto result = c->decrypt(a->encrypt(text).value());
        EXPECT_TRUE(!result || *result != text);
    }
}

// Server values whose shared secret anyone could compute, or that are no Base64 at all: the cipher
// refuses them and stays (or becomes) unkeyed, as for a zero secret.
struct RefusedCase {
    const char* name;
    std::string wire;
};

// 0, 1, P−1, P and values above P are refused; 129 bytes of 0xff exceed the 128-byte modulus.
std::vector<RefusedCase> refusedCases() {
    const QVInt P = DHKeyGenerator::create()->P();
    Bytes pPlusTwo = P.data();
    pPlusTwo.back() += 2;  // P ends in 0xc7: no carry
    return {{"zero", serverWireForm(number(0))},
            {"zeroOfTwoBytes", test::opensslBase64(Bytes{0x00, 0x00})},
            {"one", serverWireForm(number(1))},
            {"PMinusOne", serverWireForm(P.minus(number(1)).value())},
            {"P", serverWireForm(P)},
            {"PPlusTwo", serverWireForm(QVInt::withData(pPlusTwo).value())},
            {"above1024Bits", test::opensslBase64(Bytes(129, 0xff))},
            {"empty", ""},
            {"malformedBase64", "abc"},
            {"notBase64", "#$%&"}};
}

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedServerValueTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedServerValueTest, LeavesTheCipherUnkeyed) {
    const auto client = DHEncryption::create();
    // Keyed first: a refused value also drops the earlier key.
    client->generateSecretKeyFromString(serverWireForm(number(2)));
    ASSERT_TRUE(client->pbe());

    test::ConsoleCapture console;
    client->generateSecretKeyFromString(GetParam().wire);
    EXPECT_EQ(client->pbe(), nullptr);
    EXPECT_TRUE(console.contains(kTooLittleData));
    EXPECT_EQ(client->encrypt("user"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedServerValueTest, ::testing::ValuesIn(refusedCases()));

// 2 and P−2 lie just inside the refused 1 and P−1, and they must key the cipher without any
// console output.
TEST(DHEncryptionTest, AcceptsTheBoundaryValues2AndPMinus2) {
    const auto client = DHEncryption::create();
    const QVInt P = client->keyGenerator()->P();
    for (const QVInt& value : {number(2), P.minus(number(2)).value()}) {
        test::ConsoleCapture console;
        client->generateSecretKeyFromString(serverWireForm(value));
        EXPECT_TRUE(client->pbe()) << value.stringValue();
        EXPECT_TRUE(console.lines().empty());
    }
}

}  // namespace
}  // namespace qvsdk
