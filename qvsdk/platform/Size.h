#pragma once

#include "qvsdk/QVSDKExport.h"

namespace qvsdk {

/// A width and a height, in doubles.
struct QVSDK_EXPORT Size {
    /** @{ */
    /// The extent in each direction.
    double width = 0;
    double height = 0;
    /** @} */

    /// Member-wise equality.
    friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace qvsdk
