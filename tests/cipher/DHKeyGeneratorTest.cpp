/*
 * Checks the Diffie-Hellman key generator: its default group, key pairs made at random or from a
 * given private value, the shared secret both sides reach, the key material cut from that secret,
 * the public-value range check, and how failing arithmetic shows as an empty result. Most tests
 * share the fixture's generator, which uses the default group. Others build their own generator
 * with a small or broken modulus so that the arithmetic is easy to trace. OpenSSL's BN functions
 * give an independent reference for the modulus, its primality and modular exponentiation.
 */
#include "qvsdk/cipher/detail/DHKeyGenerator.h"

#include "cipher/CipherTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

namespace qvsdk {
namespace {

using test::Bytes;
using test::number;

// Each TEST_F gets its own generator instance.
class DHKeyGeneratorTest : public ::testing::Test {
protected:
    // create() without arguments gives the default group that UsesTheSkip1024Group pins down;
    // later tests use it without checking it for null.
    std::shared_ptr<DHKeyGenerator> generator = DHKeyGenerator::create();
};

TEST_F(DHKeyGeneratorTest, UsesTheSkip1024Group) {
    ASSERT_TRUE(generator);
    // data() gives big-endian bytes without leading zeros (see QVIntTest), so 128 bytes means a
    // 1024-bit modulus whose top byte is nonzero.
    const Bytes p = generator->P().data();
    ASSERT_EQ(p.size(), 128u);
    // Only the first and last four bytes are spelled out here; the comparison with the hex
    // constant below covers the whole value.
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), (Bytes{0xf4, 0x88, 0xfd, 0x58}));
    EXPECT_EQ(Bytes(p.end() - 4, p.end()), (Bytes{0xe9, 0x2f, 0x78, 0xc7}));
    // BN_cmp returns 0 only for equal values.
    EXPECT_EQ(BN_cmp(generator->P().valPtr(), test::bignumFromHex(test::kSkip1024ModulusHex).get()), 0);
    BN_CTX* context = BN_CTX_new();
    // BN_check_prime returns 1 for a probable prime, 0 for a composite and -1 on error, so only 1
    // passes.
    EXPECT_EQ(BN_check_prime(generator->P().valPtr(), context, nullptr), 1);
    BN_CTX_free(context);
    // The generator of the default group is 2.
    EXPECT_EQ(generator->G(), number(2));
}

TEST_F(DHKeyGeneratorTest, GeneratesA160BitPrivateValueAndItsPublicValue) {
    const auto pair = generator->generateKeyPair();
    ASSERT_TRUE(pair);
    // Exactly 160 bits means the top bit is set, so the private value lies in [2^159, 2^160).
    EXPECT_EQ(BN_num_bits(pair->privateKey().valPtr()), 160);
    // The public value is reduced modulo P, so it stays below P.
    EXPECT_LT(pair->publicKey(), generator->P());
    // g^x mod P is computed again with OpenSSL, independently of QVInt::pow, and must equal the
    // pair's public value.
    const auto expected = test::modExp(generator->G().valPtr(), pair->privateKey().valPtr(), generator->P().valPtr());
    EXPECT_EQ(BN_cmp(pair->publicKey().valPtr(), expected.get()), 0);
    // A second random pair gets another private value; a 160-bit collision is not expected.
    EXPECT_NE(generator->generateKeyPair()->privateKey(), pair->privateKey());
}

TEST_F(DHKeyGeneratorTest, MakesTheKeyPairOfAGivenPrivateValue) {
    // 2^10 = 1024 is far below P, so no reduction takes place and the public value is the plain
    // power.
    const auto pair = generator->generateKeyPairWithX(number(10));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->privateKey(), number(10));
    EXPECT_EQ(pair->publicKey(), number(1024));

    // A group with p = 23 and g = 5 makes the reduction visible.
    const auto small = DHKeyGenerator::create(number(23), number(5));
    EXPECT_EQ(small->generateKeyPairWithX(number(6))->publicKey(), number(8));  // 5^6 = 15625 = 679 * 23 + 8
}

TEST_F(DHKeyGeneratorTest, BothSidesComputeTheSameSecret) {
    const auto a = generator->generateKeyPair();
    const auto b = generator->generateKeyPair();
    // Each side combines the other's public value with its own private value: (g^b)^a and (g^a)^b
    // are equal modulo P.
    const auto secretA = generator->generateSecretKeyWithPublicKey(b->publicKey(), a->privateKey());
    const auto secretB = generator->generateSecretKeyWithPublicKey(a->publicKey(), b->privateKey());
    ASSERT_TRUE(secretA && secretB);
    EXPECT_EQ(*secretA, *secretB);
    // Equal secrets give equal key material. 48 bytes is the size that PBE::keyBytesSize() reports
    // in PBETest.
    EXPECT_EQ(generator->secretKeyBytesWithKeySize(48, b->publicKey(), a->privateKey()),
              generator->secretKeyBytesWithKeySize(48, a->publicKey(), b->privateKey()));
}

// With the private value 1 the secret is the peer's value itself, which makes the key material's
// byte order visible.
struct KeyBytesCase {
    Bytes peerValue;  // big-endian
    // How many bytes of key material to ask for.
    std::uint64_t keySize;
    Bytes expected;
};

// Gives gtest a readable name for each case in its output instead of a raw struct dump.
void PrintTo(const KeyBytesCase& c, std::ostream* os) { *os << test::printable(c.peerValue) << "_size" << c.keySize; }

class SecretKeyBytesTest : public ::testing::TestWithParam<KeyBytesCase> {};

// With private value 1 the secret is peer^1 mod P, which is the peer's value itself. Its bytes are
// read least significant first and cycled until keySize bytes are made.
TEST_P(SecretKeyBytesTest, TakesTheLeastSignificantBytesFirstAndRepeats) {
    const auto& c = GetParam();
    const auto generator = DHKeyGenerator::create();
    const auto material =
        generator->secretKeyBytesWithKeySize(c.keySize, QVInt::withData(c.peerValue).value(), number(1));
    EXPECT_EQ(material, c.expected);
}

// Traced cases: 01 02 03 at size 8 reverses to 03 02 01 and cycles to 3,2,1,3,2,1,3,2. Size 2 cuts
// the cycle short and size 0 gives nothing. 00 aa loses its leading zero, so the single byte aa
// repeats. An empty peer value is zero, whose secret has no bytes to cycle, so the material is
// empty at any size.
INSTANTIATE_TEST_SUITE_P(Cases, SecretKeyBytesTest,
                         ::testing::Values(KeyBytesCase{{0x01, 0x02, 0x03}, 3, {0x03, 0x02, 0x01}},
                                           KeyBytesCase{{0x01, 0x02, 0x03}, 8, {3, 2, 1, 3, 2, 1, 3, 2}},
                                           KeyBytesCase{{0x01, 0x02, 0x03}, 2, {0x03, 0x02}},
                                           KeyBytesCase{{0x01, 0x02, 0x03}, 0, {}},
                                           KeyBytesCase{{0x00, 0xaa}, 3, {0xaa, 0xaa, 0xaa}},
                                           KeyBytesCase{{}, 48, {}}));

// With random values the secret is long, so the first 48 bytes of its little-endian form are taken
// with no repeating.
TEST_F(DHKeyGeneratorTest, KeyMaterialOfAFullSizeSecretIsIts48LeastSignificantBytesReversed) {
    const auto pair = generator->generateKeyPair();
    const auto peer = generator->generateKeyPair();
    const auto secret = generator->generateSecretKeyWithPublicKey(peer->publicKey(), pair->privateKey()).value();
    // 128 is the modulus width in bytes; the first 48 bytes of this little-endian form are the
    // expected material.
    Bytes expected = test::littleEndian(secret.valPtr(), 128);
    expected.resize(48);
    EXPECT_EQ(generator->secretKeyBytesWithKeySize(48, peer->publicKey(), pair->privateKey()), expected);
}

TEST_F(DHKeyGeneratorTest, DegeneratePeerValuesGiveTheirKnownSecrets) {
    // The generator's arithmetic takes the peer's value as it comes; refusing such values is the
    // cipher's job.
    const auto pair = generator->generateKeyPair();
    // A peer value of 1 gives 1^x = 1 for any private value.
    EXPECT_EQ(generator->generateSecretKeyWithPublicKey(number(1), pair->privateKey()), number(1));
    // Secret 1 is the single byte 01, and cycling it fills all 48 bytes.
    EXPECT_EQ(generator->secretKeyBytesWithKeySize(48, number(1), pair->privateKey()), Bytes(48, 0x01));
    // Peer 0 gives secret 0. The material is present but empty: an empty vector, not none.
    EXPECT_EQ(generator->secretKeyBytesWithKeySize(48, number(0), pair->privateKey()), Bytes{});
    // P^x mod P is 0, so the peer value P leads to the same empty material as peer 0.
    EXPECT_EQ(generator->secretKeyBytesWithKeySize(48, generator->P(), pair->privateKey()), Bytes{});
}

// The accepted range is 2 to P-2 inclusive. 0, 1, P-1, P and anything larger are rejected.
TEST_F(DHKeyGeneratorTest, AcceptsPublicValuesFrom2ToPMinus2) {
    const QVInt& P = generator->P();
    EXPECT_FALSE(generator->isPublicKeyInRange(number(0)));
    EXPECT_FALSE(generator->isPublicKeyInRange(number(1)));
    EXPECT_TRUE(generator->isPublicKeyInRange(number(2)));
    EXPECT_TRUE(generator->isPublicKeyInRange(P.minus(number(2)).value()));
    EXPECT_FALSE(generator->isPublicKeyInRange(P.minus(number(1)).value()));
    EXPECT_FALSE(generator->isPublicKeyInRange(P));
    // 129 bytes of ff is larger than any 128-byte value, so it lies above P.
    EXPECT_FALSE(generator->isPublicKeyInRange(QVInt::withData(Bytes(129, 0xff)).value()));
    // A freshly generated public value always falls in the range.
    EXPECT_TRUE(generator->isPublicKeyInRange(generator->generateKeyPair()->publicKey()));
}

// A zero modulus makes the modular power fail (see QVIntTest's zero modulus case). The failure
// shows as a null pair or none, unlike the empty but present material of a zero secret.
TEST_F(DHKeyGeneratorTest, FailingArithmeticGivesNoResult) {
    const auto broken = DHKeyGenerator::create(number(0), number(2));
    EXPECT_EQ(broken->generateKeyPair(), nullptr);
    EXPECT_EQ(broken->generateSecretKeyWithPublicKey(number(5), number(3)), std::nullopt);
    EXPECT_EQ(broken->secretKeyBytesWithKeySize(48, number(5), number(3)), std::nullopt);
}

// The description names the type and shows the public value in decimal; the private value's digits
// must not appear.
TEST(DHKeyPairTest, DescriptionShowsThePublicValueButNeverThePrivateOne) {
    const auto generator = DHKeyGenerator::create();
    const auto pair = generator->generateKeyPair();
    const std::string description = pair->description();
    EXPECT_NE(description.find("DHKeyPair"), std::string::npos);
    EXPECT_NE(description.find(pair->publicKey().stringValue()), std::string::npos);
    EXPECT_EQ(description.find(pair->privateKey().stringValue()), std::string::npos);

    // A default-made pair holds zero for both values.
    const auto zeros = DHKeyPair::create();
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->privateKey(), number(0));
    EXPECT_EQ(zeros->publicKey(), number(0));
}

}  // namespace
}  // namespace qvsdk
