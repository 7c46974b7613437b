/*
 * Checks the number-text helpers. parseInt64 reads strict signed decimal text into int64 and gives
 * nullopt for anything else or on overflow. floatingText prints doubles with at most 15
 * significant digits and floatingText32 prints floats with at most 6, adding ".0" to whole numbers
 * in fixed form. roundedHalfAwayFromZero rounds to int64, clamping values out of range and giving
 * 0 for NaN.
 */
#include "qvsdk/platform/detail/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qvsdk {
namespace {

TEST(NumberTextTest, ReadsSignedDecimalIntegersOnly) {
    // int64 max and min parse, while one past either end gives nullopt rather than wrapping;
    // 18446744073709551616 is 2^64, past even the unsigned range. One leading sign is allowed;
    // whitespace, a second sign, a hex prefix or a fraction are refused.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"12", 12},
        {"+30", 30},
        {"-7", -7},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"-0", 0},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"- 5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseInt64(text), expected) << '"' << text << '"';
    }
}

TEST(NumberTextTest, FloatingTextOfDoublesHasFifteenDigitsAndAPoint) {
    // Fifteen digits hide binary error: 0.1 + 0.2 prints 0.3, and 1/3 prints fifteen 3s. The
    // switch to exponent form matches printf %.15g: 1e15 has exponent 15, not below the precision,
    // and 0.00001 has exponent -5, below -4. Exponent forms get no ".0".
    const std::pair<double, const char*> cases[] = {
        {320, "320.0"},
        {12.25, "12.25"},
        {-0.5, "-0.5"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {100.4, "100.4"},
        {0.1 + 0.2, "0.3"},
        {123456789012345, "123456789012345.0"},
        {1e15, "1e+15"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.0 / 3, "0.333333333333333"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(floatingText(value), expected) << value;
    }
    // NaN is only checked for containing "nan", since its sign and spelling may vary.
    EXPECT_EQ(floatingText(std::nan("")).find("nan") != std::string::npos, true);
}

TEST(NumberTextTest, FloatingTextOfFloatsHasSixDigits) {
    // Six digits match %.6g: 123456 stays fixed, while 1e6 has exponent 6 and becomes 1e+06. 0.1f
    // prints as 0.1 even though the float is not exactly a tenth.
    const std::pair<float, const char*> cases[] = {
        {1, "1.0"}, {0.5f, "0.5"}, {2, "2.0"}, {-1, "-1.0"}, {0.25f, "0.25"}, {1.0f / 3, "0.333333"},
        {123456, "123456.0"}, {1e6f, "1e+06"}, {0.1f, "0.1"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(floatingText32(value), expected) << value;
    }
}

TEST(NumberTextTest, RoundsHalvesAwayFromZeroAndSaturates) {
    // Halves go away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3.
    // 9223372036854775808.0 is 2^63, one past int64 max, so it clamps like 1e300, while -2^63 is
    // exactly int64 min.
    const std::pair<double, std::int64_t> cases[] = {
        {110.9, 111},
        {70.5, 71},
        {320.5, 321},
        {240.4, 240},
        {-0.5, -1},
        {-0.4, 0},
        {2.5, 3},
        {-2.5, -3},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {9223372036854775808.0, std::numeric_limits<std::int64_t>::max()},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
        {std::nan(""), 0},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(roundedHalfAwayFromZero(value), expected) << value;
    }
}

}  // namespace
}  // namespace qvsdk
