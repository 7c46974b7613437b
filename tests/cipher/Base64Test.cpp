/*
 * Tests the Base64 helpers in four ways: encode tables with line wrapping, decode tables covering
 * skipped whitespace and rejected input, a randomized round trip checked against OpenSSL's
 * encoder, and the text wrappers that convert through a string encoding before encoding or after
 * decoding. The parameterized suites take their cases from INSTANTIATE_TEST_SUITE_P, and the
 * PrintTo overloads give each case a readable name in the output. Expected values come from the
 * tables, except in the random test, whose reference is test::opensslBase64 from the support
 * header.
 */
#include "qvsdk/cipher/detail/Base64.h"

#include "cipher/CipherTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace qvsdk {
namespace {

using test::Bytes;
using test::bytesOf;

// One encode case: the input bytes, the line length handed to base64StringWithLineLength, and the
// exact expected text with its "\n" separators.
struct EncodeCase {
    Bytes data;
    std::int32_t lineLength;
    std::string expected;
};

// gtest finds this through argument-dependent lookup, so a case prints as its escaped data plus
// line length; for example, {0x00} with length 0 prints as "_x00_line0".
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << test::printable(c.data) << "_line" << c.lineLength; }

class Base64EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Base64EncodeTest, EncodesWithPaddingAndLineBreaks) {
    const auto& c = GetParam();
    EXPECT_EQ(base64StringWithLineLength(c.data, c.lineLength), c.expected);
}

// Inputs of 3, 2 and 1 bytes give "YWJj", "YWI=" and "YQ==", covering every amount of padding.
// "abcdefg" at length 3 is twelve characters ("YWJjZGVmZw=="), split into four lines of 3 with
// "w==" last, so padding counts toward line length.
INSTANTIATE_TEST_SUITE_P(Cases, Base64EncodeTest,
                         ::testing::Values(EncodeCase{{}, 0, ""}, EncodeCase{{}, 4, ""}, EncodeCase{{0x00}, 0, "AA=="},
                                           EncodeCase{bytesOf("a"), 0, "YQ=="}, EncodeCase{bytesOf("ab"), 0, "YWI="},
                                           EncodeCase{bytesOf("abc"), 0, "YWJj"},
                                           EncodeCase{{0xff, 0xef, 0xfe}, 0, "/+/+"},
                                           // Line breaks between full lines only, never at the end.
                                           EncodeCase{bytesOf("abcdef"), 4, "YWJj\nZGVm"},
                                           EncodeCase{bytesOf("abcdefghi"), 4, "YWJj\nZGVm\nZ2hp"},
                                           EncodeCase{bytesOf("abcd"), 4, "YWJj\nZA=="},
                                           EncodeCase{bytesOf("abcdefg"), 3, "YWJ\njZG\nVmZ\nw=="},
                                           EncodeCase{bytesOf("abc"), 1, "Y\nW\nJ\nj"},
                                           EncodeCase{bytesOf("abcdef"), 8, "YWJjZGVm"},
                                           EncodeCase{bytesOf("abcdef"), 9, "YWJjZGVm"},
                                           // No line breaks for a line length of 0 or less.
                                           EncodeCase{bytesOf("abcdefghi"), 0, "YWJjZGVmZ2hp"},
                                           EncodeCase{bytesOf("abcdefghi"), -4, "YWJjZGVmZ2hp"},
                                           EncodeCase{bytesOf("abcdefghi"), INT32_MIN, "YWJjZGVmZ2hp"},
                                           EncodeCase{bytesOf("abcdefghi"), INT32_MAX, "YWJjZGVmZ2hp"}));

// An empty optional in expected means the text must be rejected.
struct DecodeCase {
    std::string text;
    std::optional<Bytes> expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << test::printable(c.text); }

class Base64DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Compares optional to optional, so a rejected text must give nullopt and an accepted text exactly
// the listed bytes.
TEST_P(Base64DecodeTest, DecodesLenientlyOrRejects) {
    const auto& c = GetParam();
    EXPECT_EQ(dataByDecodingBase64(c.text), c.expected);
}

// "YQ==YWJj" yields 'a', 0, 0 and then "abc", because the inner "==" decodes as zero bits. "===="
// is read as four zero sextets, giving three zero bytes minus the two dropped for the trailing
// padding, which leaves one. Blanks, CR and LF are skipped, but a tab or a non-ASCII byte is
// rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTest,
    ::testing::Values(DecodeCase{"", Bytes{}}, DecodeCase{" \r\n \n", Bytes{}}, DecodeCase{"YQ==", bytesOf("a")},
                      DecodeCase{"YWI=", bytesOf("ab")}, DecodeCase{"YWJj", bytesOf("abc")},
                      DecodeCase{"/+/+", Bytes{0xff, 0xef, 0xfe}}, DecodeCase{"AA==", Bytes{0x00}},
                      // Line feeds, carriage returns and blanks are ignored wherever they stand.
                      DecodeCase{"YWJj\r\n", bytesOf("abc")}, DecodeCase{"YQ==\n", bytesOf("a")},
                      DecodeCase{"Y W\rJ\nj", bytesOf("abc")}, DecodeCase{"YWJj\nZGVm", bytesOf("abcdef")},
                      DecodeCase{"YQ= =", bytesOf("a")},
                      // "=" counts as "A"; only "=" at the end drops bytes.
                      DecodeCase{"YQ==YWJj", Bytes{'a', 0, 0, 'a', 'b', 'c'}}, DecodeCase{"====", Bytes{0x00}},
                      // Malformed: a length that is not a multiple of four, or a character outside the alphabet.
                      DecodeCase{"YWJ", std::nullopt}, DecodeCase{"YQ=", std::nullopt},
                      DecodeCase{"YWJjY", std::nullopt}, DecodeCase{"==", std::nullopt},
                      DecodeCase{"YWJ\t", std::nullopt}, DecodeCase{"YW#j", std::nullopt},
                      DecodeCase{"YW-j", std::nullopt}, DecodeCase{"YW_j", std::nullopt},
                      DecodeCase{std::string("YW\0j", 4), std::nullopt}, DecodeCase{"YW\xC3\xA9", std::nullopt}));

// The fixed seed makes every run draw the same bytes, and lengths 0 to 199 hit each remainder mod
// 3 many times. Wrapped output at 76 and at 5 must still decode to the input, since decoding skips
// line feeds.
TEST(Base64Test, RoundTripsEveryLengthAndAgreesWithOpenSSL) {
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 200; ++length) {
        Bytes data(length);
        for (auto& byte : data) {
            // Only the low byte of each 32-bit draw is kept.
            byte = static_cast<std::uint8_t>(random());
        }
        const std::string encoded = base64StringWithLineLength(data, 0);
        EXPECT_EQ(encoded, test::opensslBase64(data)) << length;
        EXPECT_EQ(dataByDecodingBase64(encoded), data) << length;
        EXPECT_EQ(dataByDecodingBase64(base64StringWithLineLength(data, 76)), data) << length;
        EXPECT_EQ(dataByDecodingBase64(base64StringWithLineLength(data, 5)), data) << length;
    }
}

// 100 bytes make 34 groups, or 136 characters. Lengths 133, 134 and 135 therefore leave last lines
// of 3, 2 and 1, and length 1 gives 136 one-character lines.
TEST(Base64Test, LinesHoldTheLineLengthExceptTheLast) {
    const Bytes data(100, 0x5a);
    for (const std::int32_t n : {1, 2, 3, 7, 64, 133, 134, 135}) {
        const std::string text = base64StringWithLineLength(data, n);
        // A trailing line break would leave an empty last line.
        ASSERT_NE(text.back(), '\n') << n;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = text.find('\n', start);
            // Measures the current line, up to the next "\n" or, for the last line, to the end of
            // the text.
            const std::size_t length = (end == std::string::npos ? text.size() : end) - start;
            // Only the last line may be shorter than n, but it must hold at least one character.
            if (end == std::string::npos) {
                EXPECT_GE(length, 1u) << n;
                EXPECT_LE(length, static_cast<std::size_t>(n)) << n;
                break;
            }
            EXPECT_EQ(length, static_cast<std::size_t>(n)) << n;
            start = end + 1;
        }
    }
}

// The text is first turned into bytes in the chosen encoding; "héllo" in UTF-8 is the six bytes 68
// C3 A9 6C 6C 6F. The one-argument form gives the same result as utf8 here.
TEST(Base64TextTest, EncodesTheTextsBytesInTheGivenEncoding) {
    const std::string accented = "h\xC3\xA9llo";  // "héllo"
    EXPECT_EQ(stringWithBase64Encoding(accented), "aMOpbGxv");
    EXPECT_EQ(stringWithBase64EncodingWithEncoding(accented, StringEncoding::utf8), "aMOpbGxv");
    EXPECT_EQ(stringWithBase64EncodingWithEncoding("hello", StringEncoding::ascii), "aGVsbG8=");
    EXPECT_EQ(stringWithBase64EncodingWithMaxLineLength("hello world", 4), "aGVs\nbG8g\nd29y\nbGQ=");
    EXPECT_EQ(stringWithBase64EncodingWithMaxLineLength("hello world", 4, StringEncoding::ascii),
              "aGVs\nbG8g\nd29y\nbGQ=");
    EXPECT_EQ(stringWithBase64Encoding(""), "");
    // A text the encoding cannot represent gives none.
    EXPECT_EQ(stringWithBase64EncodingWithEncoding(accented, StringEncoding::ascii), std::nullopt);
    EXPECT_EQ(stringWithBase64EncodingWithMaxLineLength(accented, 4, StringEncoding::ascii), std::nullopt);
    // A lone 0xFF byte is refused by the default encoding too.
    EXPECT_EQ(stringWithBase64Encoding("\xFF"), std::nullopt);
}

// The decoding default refuses "aMOpbGxv" (which holds C3 A9) even though utf8 accepts it, so the
// decoding default behaves unlike the encoding default for these bytes.
TEST(Base64TextTest, DecodesToTextInTheGivenEncoding) {
    EXPECT_EQ(stringByDecodingBase64("aGVsbG8="), "hello");
    EXPECT_EQ(stringByDecodingBase64UsingEncoding("aMOpbGxv", StringEncoding::utf8), "h\xC3\xA9llo");
    EXPECT_EQ(stringByDecodingBase64(""), "");
    // Bytes that are not valid in the encoding, and malformed Base64, give none.
    EXPECT_EQ(stringByDecodingBase64("aMOpbGxv"), std::nullopt);
    // "/w==" decodes to the single byte 0xFF, which is not valid UTF-8.
    EXPECT_EQ(stringByDecodingBase64UsingEncoding("/w==", StringEncoding::utf8), std::nullopt);
    // Malformed Base64 gives none before any text conversion takes place.
    EXPECT_EQ(stringByDecodingBase64UsingEncoding("YWJ", StringEncoding::utf8), std::nullopt);
    EXPECT_EQ(stringByDecodingBase64("YW#j"), std::nullopt);
}

}  // namespace
}  // namespace qvsdk
