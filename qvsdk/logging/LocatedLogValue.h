#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/logging/LogValue.h"

#include <source_location>
#include <type_traits>

namespace qvsdk {

/// The first value of a log message together with the source position of the call that passes it.
/// The position is taken where the value converts, that is at the caller's call site, so that callers
/// never write their file, function and line themselves.
class QVSDK_EXPORT LocatedLogValue {
public:
    /// `value`, logged from `where` (by default the caller's call site).
    /// `value`, logged from `where` (by default the caller's call site).
    template <typename T>
        requires(!std::is_same_v<std::remove_cv_t<T>, LocatedLogValue>)
    LocatedLogValue(const T& value,  // NOLINT(google-explicit-constructor): converts at the call site
                    std::source_location where = std::source_location::current())
        : value_(value), where_(where) {}

    /** @{ */
    /// The value, and where it was logged from.
    const LogValue& value() const { return value_; }
    const std::source_location& where() const { return where_; }
    /** @} */

private:
    LogValue value_;
    std::source_location where_;
};

}  // namespace qvsdk
