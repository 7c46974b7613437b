#include "qvsdk/platform/detail/ConsoleLimiter.h"

#include "support/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvsdk {
namespace {

using detail::ConsoleLimiter;
using namespace std::chrono_literals;

/// A limiter on a clock the test moves.
struct Limited {
    std::chrono::steady_clock::time_point now{};
    ConsoleLimiter limiter{[this] { return now; }};

    /// Writes `count` lines "<text> <i>" in the limiter's scope.
    void write(const char* text, int count) {
        ConsoleLimiter::Scope scope(limiter);
        for (int i = 0; i < count; ++i) {
            console("%s %d", text, i);
        }
    }
};

std::vector<std::string> numbered(const std::string& text, int from, int to) {
    std::vector<std::string> lines;
    for (int i = from; i < to; ++i) {
        lines.push_back(text + " " + std::to_string(i));
    }
    return lines;
}

std::string countLine(std::size_t count) {
    return std::to_string(count) + " more lines like \"%s %d\" were not shown";
}

TEST(ConsoleLimiterTest, ShowsTheFirstLinesThenACountOncePerWindow) {
    test::ConsoleCapture captured;
    Limited limited;
    limited.write("flood", 25);
    EXPECT_EQ(captured.lines(), numbered("flood", 0, ConsoleLimiter::kBurst));

    // Lines that keep coming: one count per window, no new burst.
    captured.clear();
    limited.now += ConsoleLimiter::kWindow;
    limited.write("flood", 7);
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{countLine(15)}));
    captured.clear();
    limited.now += ConsoleLimiter::kWindow;
    limited.write("flood", 1);
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{countLine(7)}));

    // A whole window without a line ends the flood: what is left is counted, then lines show again.
    captured.clear();
    limited.now += 2 * ConsoleLimiter::kWindow;
    limited.write("again", 2);
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{countLine(1), "again 0", "again 1"}));
}

TEST(ConsoleLimiterTest, KindsAreLimitedApartSoThatAFloodHidesNoOtherLine) {
    test::ConsoleCapture captured;
    Limited limited;
    {
        ConsoleLimiter::Scope scope(limited.limiter);
        for (int i = 0; i < 50; ++i) {
            console("noise");
        }
        console("Stream end");
    }
    std::vector<std::string> expected(ConsoleLimiter::kBurst, "noise");
    expected.push_back("Stream end");
    EXPECT_EQ(captured.lines(), expected);
}

TEST(ConsoleLimiterTest, OnlyLinesWrittenInItsScopeAreLimitedAndCountsGoOutAtTheEnd) {
    test::ConsoleCapture captured;
    {
        Limited limited;
        limited.write("limited", 12);
        for (int i = 0; i < 12; ++i) {
            console("free %d", i);
        }
        EXPECT_EQ(captured.lines().size(), ConsoleLimiter::kBurst + 12);
        // An inner scope of another limiter judges on its own; the outer one applies again after it.
        Limited inner;
        {
            ConsoleLimiter::Scope outer(limited.limiter);
            inner.write("inner", 1);
            console("%s %d", "limited", 12);
        }
        EXPECT_EQ(captured.lines().back(), "inner 0");
        captured.clear();
    }
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{countLine(3)}));
}

}  // namespace
}  // namespace qvsdk
