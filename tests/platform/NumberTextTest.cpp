#include "qvsdk/platform/NumberText.h"

#include <gtest/gtest.h>

#include <limits>

namespace qvsdk {
namespace {

TEST(NumberTextTest, ReadsSignedDecimalIntegersOnly) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"12", 12},
        {"+30", 30},
        {"-7", -7},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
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

}  // namespace
}  // namespace qvsdk
