#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/logging/LogValue.h"

#include <span>
#include <string>

namespace qvsdk {

/// A list of logged values, written as "[", the values separated by ", ", then "]".
struct QVSDK_EXPORT LogList {
    std::span<const LogValue> values;

    std::string debugDescription() const;
};

}  // namespace qvsdk
