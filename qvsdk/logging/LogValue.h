#pragma once

#include "qvsdk/QVSDKExport.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

namespace qvsdk {

/// How logged values are written.
///
/// - A text (std::string, std::string_view, a character array or pointer, a char) is written between
///   double quotation marks, with backslash, quotation mark, line feed, carriage return, tab and every
///   other control character escaped.
/// - An integer is written as its decimal digits, a bool as true or false, a floating-point number as
///   the shortest text that reads back as the same number ("0.66", "30.0").
/// - A reply tree (nlohmann::json) is written as its JSON text.
/// - An optional is written as its value, or "nil" when it has none; so is a null pointer.
/// - Any other type is written by its debug description: a member `debugDescription()` or a free
///   function `debugDescription(const T&)` found next to the type, returning a text. This is the way to
///   make a type of one's own loggable. An enumeration without one is written as its integer value.
namespace logging_detail {

QVSDK_EXPORT void appendQuoted(std::string& out, std::string_view text);
QVSDK_EXPORT void appendJson(std::string& out, const nlohmann::json& value);
QVSDK_EXPORT void appendFloating(std::string& out, float value);
QVSDK_EXPORT void appendFloating(std::string& out, double value);
QVSDK_EXPORT void appendFloating(std::string& out, long double value);
QVSDK_EXPORT void appendInteger(std::string& out, long long value);
QVSDK_EXPORT void appendInteger(std::string& out, unsigned long long value);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
concept CharType = std::is_same_v<T, char>;

template <typename T>
concept HasMemberDebugDescription = requires(const T& value) {
    { value.debugDescription() } -> std::convertible_to<std::string_view>;
};

template <typename T>
concept HasFreeDebugDescription = requires(const T& value) {
    { debugDescription(value) } -> std::convertible_to<std::string_view>;
};

/// The text that a character array holds: up to its first NUL, never past its end.
template <std::size_t N>
std::string_view arrayText(const char (&text)[N]) {
    return std::string_view(text, ::strnlen(text, N));
}

}  // namespace logging_detail

/// True for the values that are texts: these are written bare as a whole message, quoted elsewhere.
template <typename T>
inline constexpr bool isLogText = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                                  std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                                  std::is_same_v<T, char> ||
                                  (std::is_array_v<T> &&
                                   std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>);

/// The text of a text value (see isLogText); empty for a null character pointer.
template <typename T>
    requires isLogText<T>
std::string_view logText(const T& value) {
    if constexpr (std::is_array_v<T>) {
        return logging_detail::arrayText(value);
    } else if constexpr (std::is_same_v<T, char>) {
        return std::string_view(&value, 1);
    } else if constexpr (std::is_pointer_v<T>) {
        return value ? std::string_view(value) : std::string_view();
    } else {
        return std::string_view(value);
    }
}

/// Appends the rendering of `value` (see above) to `out`.
template <typename T>
void appendLogValue(std::string& out, const T& value) {
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<V, nlohmann::json>) {
        logging_detail::appendJson(out, value);
    } else if constexpr (isLogText<V>) {
        if constexpr (std::is_pointer_v<V>) {
            if (value == nullptr) {
                out += "nil";
                return;
            }
        }
        logging_detail::appendQuoted(out, logText(value));
    } else if constexpr (std::is_same_v<V, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        logging_detail::appendInteger(out, static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<V>) {
        logging_detail::appendInteger(out, static_cast<unsigned long long>(value));
    } else if constexpr (std::is_floating_point_v<V>) {
        logging_detail::appendFloating(out, value);
    } else if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::nullopt_t>) {
        out += "nil";
    } else if constexpr (logging_detail::IsOptional<V>::value) {
        if (value) {
            appendLogValue(out, *value);
        } else {
            out += "nil";
        }
    } else if constexpr (logging_detail::HasMemberDebugDescription<V>) {
        out += std::string_view(value.debugDescription());
    } else if constexpr (logging_detail::HasFreeDebugDescription<V>) {
        out += std::string_view(debugDescription(value));
    } else if constexpr (std::is_enum_v<V>) {
        appendLogValue(out, static_cast<std::underlying_type_t<V>>(value));
    } else {
        static_assert(!sizeof(V), "no log rendering for this type: give it a debugDescription()");
    }
}

/// A reference to one logged value of any loggable type, valid for the call it is passed to.
class QVSDK_EXPORT LogValue {
public:
    /// A reference to `value`.
    template <typename T>
        requires(!std::is_same_v<std::remove_cv_t<T>, LogValue>)
    LogValue(const T& value)  // NOLINT(google-explicit-constructor): values convert at the call site
        : value_(std::addressof(value)), append_(&appendErased<T>) {}

    /// Appends the value as it shows among other values: a text quoted.
    void appendTo(std::string& out) const { append_(out, value_, false); }
    /// Appends the value as the whole message of a line: a text bare, any other value as above.
    void appendAsMessageTo(std::string& out) const { append_(out, value_, true); }

private:
    template <typename T>
    static void appendErased(std::string& out, const void* value, bool asMessage) {
        const T& typed = *static_cast<const T*>(value);
        if constexpr (isLogText<std::remove_cv_t<T>>) {
            if (asMessage) {
                out += logText(typed);
                return;
            }
        }
        appendLogValue(out, typed);
    }

    const void* value_;
    void (*append_)(std::string& out, const void* value, bool asMessage);
};

}  // namespace qvsdk
