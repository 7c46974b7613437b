#include "qvsdk/platform/detail/StringEncoding.h"

#include <gtest/gtest.h>

namespace qvsdk {
namespace {

std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct UTF8Case {
    std::string bytes;
    bool valid;
};

void PrintTo(const UTF8Case& c, std::ostream* os) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : c.bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        *os << kHex[byte >> 4] << kHex[byte & 0x0F];
    }
    *os << (c.valid ? "_valid" : "_invalid");
}

class UTF8ValidationTest : public ::testing::TestWithParam<UTF8Case> {};

TEST_P(UTF8ValidationTest, AcceptsOnlyWellFormedSequences) {
    const auto& c = GetParam();
    EXPECT_EQ(isValidUTF8(bytes(c.bytes)), c.valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, UTF8ValidationTest,
                         ::testing::Values(UTF8Case{"", true}, UTF8Case{"abc", true},
                                           UTF8Case{std::string("a\0b", 3), true},
                                           UTF8Case{"\xC3\xA9", true},           // U+00E9
                                           UTF8Case{"\xE2\x82\xAC", true},       // U+20AC
                                           UTF8Case{"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
                                           UTF8Case{"\xEE\x80\x80", true},       // U+E000, just above them
                                           UTF8Case{"\xF0\x90\x80\x80", true},   // U+10000
                                           UTF8Case{"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
                                           UTF8Case{"\x80", false},              // continuation byte without a lead
                                           UTF8Case{"\xC3", false},              // truncated
                                           UTF8Case{"\xE2\x82", false},          // truncated
                                           UTF8Case{"\xC3\x28", false},          // bad continuation
                                           UTF8Case{"\xC0\x80", false},          // overlong
                                           UTF8Case{"\xE0\x80\x80", false},      // overlong
                                           UTF8Case{"\xF0\x80\x80\x80", false},  // overlong
                                           UTF8Case{"\xED\xA0\x80", false},      // surrogate U+D800
                                           UTF8Case{"\xF4\x90\x80\x80", false},  // above U+10FFFF
                                           UTF8Case{"\xF5\x80\x80\x80", false},  // lead byte never used
                                           UTF8Case{"\xFF", false}));

TEST(StringEncodingTest, ConvertsBetweenTextsAndBytes) {
    const std::string accented = "h\xC3\xA9";
    EXPECT_EQ(dataUsingEncoding("hi", StringEncoding::ascii), (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_EQ(dataUsingEncoding(accented, StringEncoding::utf8), (std::vector<std::uint8_t>{'h', 0xC3, 0xA9}));
    EXPECT_EQ(dataUsingEncoding(accented, StringEncoding::ascii), std::nullopt);
    EXPECT_EQ(dataUsingEncoding("\xFF", StringEncoding::utf8), std::nullopt);

    EXPECT_EQ(stringWithData(bytes(accented), StringEncoding::utf8), accented);
    EXPECT_EQ(stringWithData(bytes(accented), StringEncoding::ascii), std::nullopt);
    EXPECT_EQ(stringWithData(bytes("hi"), StringEncoding::ascii), "hi");
    EXPECT_EQ(stringWithData(bytes("\xC3"), StringEncoding::utf8), std::nullopt);
}

TEST(StringEncodingTest, UTF16CarriesAByteOrderMarkAndSurrogatePairs) {
    // "a", U+00E9, U+1F600 (a surrogate pair).
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
    const std::vector<std::uint8_t> little{0xFF, 0xFE, 'a', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(dataUsingEncoding(text, StringEncoding::utf16), little);
    EXPECT_EQ(stringWithData(little, StringEncoding::utf16), text);
    const std::vector<std::uint8_t> big{0xFE, 0xFF, 0, 'a', 0, 0xE9, 0xD8, 0x3D, 0xDE, 0x00};
    EXPECT_EQ(stringWithData(big, StringEncoding::utf16), text);
    EXPECT_EQ(dataUsingEncoding("", StringEncoding::utf16), (std::vector<std::uint8_t>{0xFF, 0xFE}));
    EXPECT_EQ(dataUsingEncoding("\xFF", StringEncoding::utf16), std::nullopt);
}

TEST(StringEncodingTest, MalformedUTF16ReadsAsNothing) {
    const std::vector<std::vector<std::uint8_t>> cases{
        {'a', 0},                          // no byte-order mark
        {0xFF, 0xFE, 'a'},                 // odd length
        {0xFF, 0xFE, 0x00, 0xDE},          // a low surrogate alone
        {0xFF, 0xFE, 0x3D, 0xD8},          // a high surrogate at the end
        {0xFF, 0xFE, 0x3D, 0xD8, 'a', 0},  // a high surrogate before no low one
    };
    for (const auto& bytes : cases) {
        EXPECT_EQ(stringWithData(bytes, StringEncoding::utf16), std::nullopt);
    }
}

}  // namespace
}  // namespace qvsdk
