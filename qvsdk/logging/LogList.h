#pragma once

#include "qvsdk/logging/LogValue.h"

#include <span>
#include <string>

namespace qvsdk {

/// A list of logged values, written as "[", the values separated by ", ", then "]".
struct LogList {
    std::span<const LogValue> values;

    std::string debugDescription() const;
};

}  // namespace qvsdk
