#pragma once

#include "qvsdk/QVSDKExport.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvsdk {

/// A signed 64-bit decimal integer written as an optional "+" or "-" followed by digits only (no
/// blanks, no other base); none for any other text or a value out of range.
QVSDK_EXPORT std::optional<std::int64_t> parseInt64(std::string_view text);

}  // namespace qvsdk
