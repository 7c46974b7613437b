#pragma once

#include <chrono>

namespace qvsdk {

/// A latitude and a longitude in degrees (north and east positive).
struct LocationCoordinate {
    /** @{ */
    /// Degrees north and east.
    double latitude = 0;
    double longitude = 0;
    /** @} */

    /// Member-wise equality.
    friend bool operator==(const LocationCoordinate&, const LocationCoordinate&) = default;
};

/// One position fix as the host's location service delivers it. A negative accuracy marks the value
/// it belongs to as unknown (horizontal: the coordinate, vertical: the altitude); a negative speed or
/// course is unknown.
struct LocationFix {
    /// Where the device was.
    LocationCoordinate coordinate;
    /// Metres above sea level.
    double altitude = 0;
    /// Metres; negative when the coordinate is not valid.
    double horizontalAccuracy = -1;
    /// Metres; negative when the altitude is not valid.
    double verticalAccuracy = -1;
    /// Metres per second; negative when unknown.
    double speed = -1;
    /// Degrees clockwise from true north, 0 to 360; negative when unknown.
    double course = -1;
    /// When the fix was taken.
    std::chrono::system_clock::time_point timestamp;
};

}  // namespace qvsdk
