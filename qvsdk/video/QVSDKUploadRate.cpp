#include "qvsdk/video/detail/QVSDKUploadRate.h"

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

double nextAutomaticCompression(float average, double compression) {
    constexpr double step = 0.05;
    if (average < 3.0F && compression > 0.05) {
        return compression - step;
    }
    if (average > 4.0F && compression < 0.95) {
        return compression + step;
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
