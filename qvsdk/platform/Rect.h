#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/Point.h"
#include "qvsdk/platform/Size.h"

namespace qvsdk {

/// A rectangle: its origin and its size, in doubles.
struct QVSDK_EXPORT Rect {
    /** @{ */
    /// The top-left corner and the extent.
    Point origin;
    Size size;
    /** @} */

    /// Member-wise equality.
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace qvsdk
