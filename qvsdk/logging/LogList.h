#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/logging/LogValue.h"

#include <span>
#include <string>

namespace qvsdk {

/// A list of logged values, written as "[", the values separated by ", ", then "]".
struct QVSDK_EXPORT LogList {
    /// The values, in order.
    std::span<const LogValue> values;

    /// The list's text.
    std::string debugDescription() const;
};

}  // namespace qvsdk
