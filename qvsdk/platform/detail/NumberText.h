#pragma once

#include "qvsdk/QVSDKExport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvsdk {

/// A signed 64-bit decimal integer written as an optional "+" or "-" followed by digits only (no
/// blanks, no other base); none for any other text or a value out of range.
QVSDK_EXPORT std::optional<std::int64_t> parseInt64(std::string_view text);

/// The floating text of a 64-bit value: the general decimal form with at most 15 significant digits,
/// trailing zeros dropped, in exponent notation when the decimal exponent is below -4 or 15 or more,
/// and ".0" appended when the text has neither a point nor an exponent (320 gives "320.0", 12.25
/// gives "12.25"). Infinities and NaN are written "inf", "-inf" and "nan".
QVSDK_EXPORT std::string floatingText(double value);
/// The same for a 32-bit value with at most 6 significant digits (exponent notation from a decimal
/// exponent of 6 on): 1 gives "1.0", 0.5 gives "0.5".
QVSDK_EXPORT std::string floatingText32(float value);

/// `value` rounded to the nearest integer, halves away from zero. Values beyond the 64-bit range give
/// its ends, NaN gives 0.
QVSDK_EXPORT std::int64_t roundedHalfAwayFromZero(double value);

}  // namespace qvsdk
