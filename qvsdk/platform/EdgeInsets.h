#pragma once

#include "qvsdk/QVSDKExport.h"

namespace qvsdk {

/// Distances of the four edges of a rectangle, in doubles.
struct QVSDK_EXPORT EdgeInsets {
    /** @{ */
    /// The inset of the top, left, bottom and right edge.
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    /** @} */

    /// Member-wise equality.
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

}  // namespace qvsdk
