// The upload rate average and the automatic JPEG quality that follows it.

#include "qvsdk/video/detail/QVSDKUploadRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qvsdk::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Each row pins one case of the average's rule. With no previous upload time, or a `now` that is
// not after it, the average comes back unchanged. Otherwise the average moves a tenth of the way
// towards 1/elapsed. For 0.5 s the instant rate is 2, so 0 becomes 0.2 and 1 becomes 1 + (2 −
// 1)/10 = 1.1. For 0.1 s the rate is 10, so 20 becomes 20 − (20 − 10)/10 = 19.
TEST(QVSDKUploadRateTest, AverageMovesATenthTowardsTheInstantRate) {
    const Clock::time_point now = Clock::now();
    struct Row {
        const char* name;
        float average;
        std::optional<Clock::time_point> last;
        float expected;
    };
    for (const Row& row : {
             Row{"first upload keeps the average at 0", 0, std::nullopt, 0},
             Row{"first upload keeps any average", 3, std::nullopt, 3},
             Row{"0.5 s apart from 0", 0, now - 500ms, 0.2F},
             Row{"0.5 s apart from 1", 1, now - 500ms, 1.1F},
             Row{"0.1 s apart from 20", 20, now - 100ms, 19},
             Row{"no time passed", 2, now, 2},
             Row{"clock went back", 2, now + 1s, 2},
         }) {
        SCOPED_TRACE(row.name);
        // The 1e-5 tolerance absorbs float rounding in the tenth step, such as 0.2F not being
        // exact.
        EXPECT_NEAR(nextUploadRateAverage(row.average, row.last, now), row.expected, 1e-5);
    }
}

TEST(QVSDKUploadRateTest, AutomaticQualityStepsByAFifthOfATenthWithinItsBounds) {
    struct Row {
        float average;
        double quality;
        double expected;
    };
    for (const Row& row : {
             Row{2.5F, 0.05, 0.05},
             Row{2.5F, 0.1, 0.05},
             Row{2.5F, 0.5, 0.45},
             Row{0, 0.06, 0.05},
             Row{0, 0.05000000000000007, 0.05},
             Row{5, 0.95, 0.95},
             Row{5, 0.5, 0.55},
             Row{5, 0.94, 0.95},
             Row{5, 0.9499999999999999, 0.95},
             Row{3, 0.5, 0.5},
             Row{4, 0.5, 0.5},
             Row{3.5F, 0.5, 0.5},
             Row{2.99F, 0.5, 0.45},
             Row{4.01F, 0.5, 0.55},
         }) {
        SCOPED_TRACE(::testing::Message() << "average " << row.average << ", quality " << row.quality);
        // The 1e-12 tolerance is far tighter than a step, so a bound reached with floating-point
        // residue would fail here.
        EXPECT_NEAR(nextAutomaticCompression(row.average, row.quality), row.expected, 1e-12);
    }
}

TEST(QVSDKUploadRateTest, AutomaticQualityKeepsToItsStepsAllTheWayDownAndUp) {
    // Walking the whole range, step by step: every quality is a whole number of steps of 0.05, the
    // walk stops at 0.05 and at 0.95 exactly, and the encoder never gets less than 0.05.
    const auto onStep = [](double quality) { return std::abs(quality * 20 - std::round(quality * 20)) < 1e-9; };
    // Forty steps are more than the eighteen from 0.95 down to 0.05, so each walk must come to
    // rest at the bound and stay there.
    for (const double start : {0.95, 0.5, 0.3}) {
        SCOPED_TRACE(::testing::Message() << "from " << start);
        double quality = start;
        for (int i = 0; i < 40; ++i) {
            quality = nextAutomaticCompression(0, quality);
            ASSERT_TRUE(onStep(quality)) << quality;
            ASSERT_GE(quality, 0.05);
        }
        // This is exact equality, not NEAR: repeated stepping must not drift off 0.05.
        EXPECT_EQ(quality, 0.05);
        for (int i = 0; i < 40; ++i) {
            quality = nextAutomaticCompression(5, quality);
            ASSERT_TRUE(onStep(quality)) << quality;
            ASSERT_LE(quality, 0.95);
        }
        EXPECT_EQ(quality, 0.95);
    }
}

// Conversion truncates towards zero. Negative input and NaN give 0, and infinity saturates at the
// largest size_t instead of wrapping.
TEST(QVSDKUploadRateTest, ReportedRateIsTruncatedAndNeverWraps) {
    EXPECT_EQ(reportedUploadRate(0), 0u);
    EXPECT_EQ(reportedUploadRate(2.99F), 2u);
    EXPECT_EQ(reportedUploadRate(12.5F), 12u);
    EXPECT_EQ(reportedUploadRate(-0.5F), 0u);
    EXPECT_EQ(reportedUploadRate(std::nanf("")), 0u);
    EXPECT_EQ(reportedUploadRate(std::numeric_limits<float>::infinity()), std::numeric_limits<std::size_t>::max());
}

}  // namespace
}  // namespace qvsdk::test
