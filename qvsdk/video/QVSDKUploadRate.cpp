#include "qvsdk/video/detail/QVSDKUploadRate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvsdk {

float nextUploadRateAverage(float average, std::optional<std::chrono::system_clock::time_point> lastUpload,
                            std::chrono::system_clock::time_point now) {
    float instant = average;
    if (lastUpload) {
        const double seconds = std::chrono::duration<double>(now - *lastUpload).count();
        if (seconds > 0) {
            instant = static_cast<float>(1.0 / seconds);
        }
    }
    return average + (instant - average) / 10;
}

namespace {
/// The automatic quality moves in steps of 0.05 between these two.
constexpr double kStepsPerUnit = 20;
constexpr double kQualityStep = 1 / kStepsPerUnit;
constexpr double kLowestAutomaticQuality = 0.05;
constexpr double kHighestAutomaticQuality = 0.95;
/// Sums of 0.05 are not exact in binary: a quality this close to a step counts as on it.
constexpr double kStepTolerance = 1e-9;

/// `quality` put exactly on the nearest step when it is within the tolerance of one; a quality the
/// application set between steps stays where it is.
double onStep(double quality) {
    const double steps = std::round(quality * kStepsPerUnit);
    return std::abs(quality - steps * kQualityStep) <= kStepTolerance ? steps / kStepsPerUnit : quality;
}
}  // namespace

double nextAutomaticCompression(float average, double compression) {
    if (average < 3.0F && compression > kLowestAutomaticQuality + kStepTolerance) {
        return std::max(kLowestAutomaticQuality, onStep(compression - kQualityStep));
    }
    if (average > 4.0F && compression < kHighestAutomaticQuality - kStepTolerance) {
        return std::min(kHighestAutomaticQuality, onStep(compression + kQualityStep));
    }
    return compression;
}

std::size_t reportedUploadRate(float average) {
    if (!(average > 0)) {
        return 0;
    }
    constexpr auto largest = std::numeric_limits<std::size_t>::max();
    if (average >= static_cast<float>(largest)) {
        return largest;
    }
    return static_cast<std::size_t>(average);
}

}  // namespace qvsdk
