#pragma once

#include "qvsdk/QVSDKExport.h"

namespace qvsdk {

/// A point in a plane, in doubles.
struct QVSDK_EXPORT Point {
    /** @{ */
    /// The coordinates.
    double x = 0;
    double y = 0;
    /** @} */

    /// Member-wise equality.
    friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace qvsdk
