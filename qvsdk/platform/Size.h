#pragma once

#include "qvsdk/QVSDKExport.h"

namespace qvsdk {

/// A width and a height, in doubles.
struct QVSDK_EXPORT Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace qvsdk
