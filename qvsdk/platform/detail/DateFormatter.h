#pragma once

#include "qvsdk/QVSDKExport.h"

#include <chrono>
#include <string>

namespace qvsdk {

/// Formats points in time as "yyyy-MM-dd HH:mm:ss.SSS" in local time.
class QVSDK_EXPORT DateFormatter {
public:
    /// The text of `time`.
    static std::string format(std::chrono::system_clock::time_point time);
};

}  // namespace qvsdk
