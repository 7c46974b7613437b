#pragma once

#include "qvsdk/QVSDKExport.h"

#include <chrono>
#include <cstddef>
#include <optional>

namespace qvsdk {

// The upload rate of an uploading video connection and the JPEG quality that follows it.

/// The rate average after a successful upload at `now`: a tenth of the way from `average` towards
/// the instant rate, 1 / seconds since `lastUpload`. Without a last upload, or when the clock shows
/// no time passed since it (or went back), the instant rate is the average itself.
QVSDK_EXPORT float nextUploadRateAverage(float average, std::optional<std::chrono::system_clock::time_point> lastUpload,
                                         std::chrono::system_clock::time_point now);

/// The automatic JPEG quality after an upload: one step of 0.05 lower while the average is under 3
/// frames per second and the quality above 0.05, one step higher while the average is over 4 and
/// the quality under 0.95, else unchanged. The steps land exactly on multiples of 0.05 (a quality
/// within a hair of one counts as on it) and never go below 0.05 or above 0.95.
QVSDK_EXPORT double nextAutomaticCompression(float average, double compression);

/// The rate average as the upload delegate gets it: truncated toward zero, 0 for a negative average
/// or one that is not a number, and the largest value for one too large to hold.
QVSDK_EXPORT std::size_t reportedUploadRate(float average);

}  // namespace qvsdk
