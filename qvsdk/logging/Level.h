#pragma once

#include "qvsdk/QVSDKExport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdk {

/// The level of a log message. Levels are equal when their values are; the logger filters by
/// membership in a list of levels, never by comparing their sizes.
enum class Level : int {
    Verbose = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Severe = 5,
    None = 6,
};

/// The level with the given value (0 to 6); every other value gives no level.
QVSDK_EXPORT std::optional<Level> levelFromRawValue(std::int64_t rawValue);

/// The level's text: "Verbose", "Debug", "Info", "Warning", "Error", "Severe" or "None".
QVSDK_EXPORT std::string_view description(Level level);

/// Verbose, Debug, Info, Warning, Error and Severe, in that order (None is not among them).
/// Built once, on first use.
QVSDK_EXPORT const std::vector<Level>& allLevels();

/// How a level shows among logged values: its text.
QVSDK_EXPORT std::string debugDescription(Level level);

}  // namespace qvsdk
