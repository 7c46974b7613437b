#include "qvsdk/platform/detail/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace qvsdk {

std::optional<std::int64_t> parseInt64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // The magnitude goes up to 2^63 for a negative number, so that the most negative value fits.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (ec != std::errc() || end != text.data() + text.size() || magnitude > limit) {
        return std::nullopt;
    }
    // Unsigned negation wraps, and the conversion back is modular: -2^63 comes out exactly.
    return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

namespace {

/// `%.<digits>g` of `value` (always in the "C" locale's form), with ".0" behind a finite value that
/// shows neither a point nor an exponent.
std::string generalText(double value, int significantDigits) {
    // Sign, 17 digits, point, "e-308" and the end mark fit with room to spare.
    char text[40];
    const auto [end, ec] = std::to_chars(text, text + sizeof(text), value, std::chars_format::general,
                                         significantDigits);
    if (ec != std::errc()) {
        return {};
    }
    std::string out(text, end);
    if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) {
        out += ".0";
    }
    return out;
}

}  // namespace

std::string floatingText(double value) { return generalText(value, 15); }

std::string floatingText32(float value) { return generalText(static_cast<double>(value), 6); }

std::int64_t roundedHalfAwayFromZero(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    if (rounded >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (rounded < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(rounded);
}

}  // namespace qvsdk
