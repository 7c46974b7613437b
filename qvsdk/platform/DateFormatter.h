#pragma once

#include <chrono>
#include <string>

namespace qvsdk {

/// Formats points in time as "yyyy-MM-dd HH:mm:ss.SSS" in local time.
class DateFormatter {
public:
    static std::string format(std::chrono::system_clock::time_point time);
};

}  // namespace qvsdk
