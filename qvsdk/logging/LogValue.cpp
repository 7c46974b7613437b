/*
 * Implements the renderers that the header's appendLogValue calls for values that are not
 * templates: quoted text with escapes, JSON text, floating-point numbers and integers. Each one
 * appends to the caller's string and never clears it, so a whole line can be built in one buffer.
 * Floating-point and integer text come from std::to_chars into a stack buffer. A floating-point
 * number gets a ".0" suffix when its text has no point, exponent or letter, so 30 and 30.0 log
 * differently.
 */
#include "qvsdk/logging/LogValue.h"

#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace qvsdk {

namespace logging_detail {

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[16];
                    std::snprintf(escaped, sizeof escaped, "\\u{%X}", static_cast<unsigned>(byte));
                    out += escaped;
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
}

void appendJson(std::string& out, const nlohmann::json& value) {
    // Replace what is not UTF-8 instead of throwing: writing a log line must not fail.
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {
template <typename F>
void appendFloatingText(std::string& out, F value) {
    char buffer[128];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += text;
    // A whole number still reads as a floating-point one: 30 is written "30.0".
    if (text.find_first_of(".en") == std::string_view::npos) {
        out += ".0";
    }
}

template <typename I>
void appendIntegerText(std::string& out, I value) {
    // 32 bytes hold the 20 digits of the largest unsigned long long, or a sign plus 19 digits.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}
}  // namespace

void appendFloating(std::string& out, float value) { appendFloatingText(out, value); }
void appendFloating(std::string& out, double value) { appendFloatingText(out, value); }
void appendFloating(std::string& out, long double value) { appendFloatingText(out, value); }
void appendInteger(std::string& out, long long value) { appendIntegerText(out, value); }
void appendInteger(std::string& out, unsigned long long value) { appendIntegerText(out, value); }

}  // namespace logging_detail

}  // namespace qvsdk
