/*
 * Checks QVInt, an arbitrary-precision integer over an OpenSSL BIGNUM. The tests cover conversion
 * from big-endian bytes and from signed integers, decimal output, copying a borrowed BIGNUM,
 * random values of exact bit length, modular power, comparison, subtraction that refuses negative
 * results, and copy and move semantics. Factories and arithmetic return an empty result on failure
 * rather than throwing, and the tests check for that emptiness.
 */
#include "qvsdk/cipher/detail/QVInt.h"

#include "cipher/CipherTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

namespace qvsdk {
namespace {

using test::Bytes;
using test::number;

TEST(QVIntTest, ConvertsBetweenBigEndianBytesAndDecimal) {
    // The bytes 01 00 read big-endian are 1*256 + 0 = 256.
    const auto v256 = QVInt::withData(Bytes{0x01, 0x00});
    ASSERT_TRUE(v256);
    EXPECT_EQ(v256->stringValue(), "256");
    EXPECT_EQ(v256->description(), "256");
    EXPECT_EQ(v256->data(), (Bytes{0x01, 0x00}));

    // No bytes is zero, and zero turns back into no bytes at all.
    const auto zero = QVInt::withData(Bytes{});
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->stringValue(), "0");
    EXPECT_EQ(zero->data(), Bytes{});

    // Leading zero bytes are not significant.
    EXPECT_EQ(QVInt::withData(Bytes{0x00, 0x00, 0x01, 0x00})->data(), (Bytes{0x01, 0x00}));
}

TEST(QVIntTest, TakesTheLow32BitsOfASignedIntegerAsUnsigned) {
    EXPECT_EQ(number(2).stringValue(), "2");
    EXPECT_EQ(number(0).stringValue(), "0");
    // -1 taken as an unsigned 32-bit value is 0xFFFFFFFF = 4294967295.
    EXPECT_EQ(number(-1).stringValue(), "4294967295");
    // 0x100000002 keeps only its low 32 bits, which are 2.
    EXPECT_EQ(number(0x100000002).stringValue(), "2");
}

// withValue copies the BIGNUM: changing and then freeing the original leaves the copy at 77.
TEST(QVIntTest, CopiesABignumItDoesNotOwn) {
    test::Bignum original(BN_new());
    BN_set_word(original.get(), 77);
    const auto copy = QVInt::withValue(original.get());
    ASSERT_TRUE(copy);
    BN_set_word(original.get(), 5);
    original.reset();
    EXPECT_EQ(copy->stringValue(), "77");
    EXPECT_NE(copy->valPtr(), nullptr);
    // A null BIGNUM gives no value.
    EXPECT_FALSE(QVInt::withValue(nullptr));
}

TEST(QVIntTest, RandomValuesHaveExactlyTheRequestedBitsWithTheTopOneSet) {
    for (const std::uint32_t bytes : {1u, 20u, 128u}) {
        const auto value = QVInt::randomWithNumberOfBytes(bytes);
        ASSERT_TRUE(value);
        // With the top bit set, n bytes give exactly 8n bits, and data() has no leading zero to
        // drop.
        EXPECT_EQ(BN_num_bits(value->valPtr()), static_cast<int>(8 * bytes));
        EXPECT_EQ(value->data().size(), bytes);
    }
    // Two random 20-byte values are not expected to collide.
    EXPECT_NE(QVInt::randomWithNumberOfBytes(20)->data(), QVInt::randomWithNumberOfBytes(20)->data());
    // No number has exactly 0 bits with its top bit set: the request fails cleanly.
    EXPECT_FALSE(QVInt::randomWithNumberOfBytes(0));
}

TEST(QVIntTest, RaisesToAPowerModuloAModulus) {
    EXPECT_EQ(number(3).pow(number(5), number(7))->stringValue(), "5");  // 243 = 34 * 7 + 5
    // 2^10 = 1024 is below the modulus, so it comes back unreduced.
    EXPECT_EQ(number(2).pow(number(10), number(1000000))->stringValue(), "1024");
    // Any base to the power 0 gives 1, even modulo 7.
    EXPECT_EQ(number(9).pow(number(0), number(7))->stringValue(), "1");
    EXPECT_EQ(number(0).pow(number(3), number(7))->stringValue(), "0");
    // A zero modulus is a failing library call: no result, no crash.
    EXPECT_FALSE(number(3).pow(number(5), number(0)));
}

TEST(QVIntTest, ComparesAndSubtracts) {
    EXPECT_EQ(number(5), number(5));
    EXPECT_LT(number(4), number(5));
    // 01 00 00 00 00 is 2^32, one more than 0xFFFFFFFF.
    EXPECT_GT(QVInt::withData(Bytes{0x01, 0x00, 0x00, 0x00, 0x00}).value(), number(0xFFFFFFFF));
    EXPECT_EQ(number(256).minus(number(1))->stringValue(), "255");
    EXPECT_EQ(number(7).minus(number(7))->stringValue(), "0");
    // 1 - 2 would be negative, so the subtraction gives no result.
    EXPECT_FALSE(number(1).minus(number(2)));
}

TEST(QVIntTest, CopiesAndMovesLeaveEveryValueUsable) {
    auto a = QVInt::randomWithNumberOfBytes(16).value();
    const std::string digits = a.stringValue();
    {
        QVInt b = a;
        QVInt c = std::move(b);
        EXPECT_EQ(c.stringValue(), digits);
        EXPECT_EQ(b.stringValue(), digits);  // moving copies: nothing is left without a value
        c = number(3);
        const QVInt& same = c;
        // Self-assignment through a reference must keep the value.
        c = same;
        EXPECT_EQ(c.stringValue(), "3");
    }
    QVInt& alias = a;
    // Self-move-assignment must also keep the value.
    a = std::move(alias);
    EXPECT_EQ(a.stringValue(), digits);
}

}  // namespace
}  // namespace qvsdk
