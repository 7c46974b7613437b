/*
 * Turns a system-clock point into local-time text with millisecond precision.
 */
#include "qvsdk/platform/detail/DateFormatter.h"

#include <cstdio>
#include <ctime>

namespace qvsdk {

std::string DateFormatter::format(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    auto secs = duration_cast<seconds>(sinceEpoch);
    // Both casts truncate toward zero: -1500 ms gives secs -1 and millis -500, which the borrow
    // below turns into secs -2 and millis 500, half a second into the second before the last one
    // before the epoch.
    auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
    if (millis < 0) {  // before 1970: borrow a second so that the milliseconds stay positive
        millis += 1000;
        secs -= seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return buffer;
}

}  // namespace qvsdk
