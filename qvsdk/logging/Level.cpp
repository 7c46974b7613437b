/*
 * Converts log levels to and from their integer values and text, and gives the fixed list of
 * levels below None; converting a raw value checks its range instead of each case.
 */
#include "qvsdk/logging/Level.h"

namespace qvsdk {

std::optional<Level> levelFromRawValue(std::int64_t rawValue) {
    // Works because Verbose through None are the contiguous values 0 to 6, so for example -1 or 7
    // give no level.
    if (rawValue < static_cast<int>(Level::Verbose) || rawValue > static_cast<int>(Level::None)) {
        return std::nullopt;
    }
    return static_cast<Level>(rawValue);
}

std::string_view description(Level level) {
    switch (level) {
        case Level::Verbose:
            return "Verbose";
        case Level::Debug:
            return "Debug";
        case Level::Info:
            return "Info";
        case Level::Warning:
            return "Warning";
        case Level::Error:
            return "Error";
        case Level::Severe:
            return "Severe";
        case Level::None:
            return "None";
    }
    return "None";  // not reached: every level is named above
}

const std::vector<Level>& allLevels() {
    // A function-local static, built once on first call, so the returned reference stays valid for
    // every caller.
    static const std::vector<Level> levels{Level::Verbose, Level::Debug, Level::Info,
                                           Level::Warning, Level::Error, Level::Severe};
    return levels;
}

std::string debugDescription(Level level) { return std::string(description(level)); }

}  // namespace qvsdk
