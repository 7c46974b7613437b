#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/detail/StringEncoding.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdk {

/// The standard Base64 alphabet, value 0 first.
inline constexpr std::string_view base64EncodingTable =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// Standard Base64 of `data` with "=" padding. When `lineLength` is greater than 0, a line feed
/// follows every `lineLength` characters except at the end of the text; 0 or less means one line.
QVSDK_EXPORT std::string base64StringWithLineLength(std::span<const std::uint8_t> data, std::int32_t lineLength);

/// The bytes that the Base64 text `text` stands for. Line feeds, carriage returns and blanks are
/// ignored; "=" counts as the value 0 wherever it stands, and a text ending in "=" or "==" loses one
/// or two bytes at the end. None when the text without those three characters is not a multiple of
/// four characters long or holds a character outside the alphabet and "=".
QVSDK_EXPORT std::optional<std::vector<std::uint8_t>> dataByDecodingBase64(std::string_view text);

/// The decoded bytes of `text` read as text in `encoding`; none for malformed Base64 or bytes that
/// are not valid in the encoding.
QVSDK_EXPORT std::optional<std::string> stringByDecodingBase64UsingEncoding(std::string_view text, StringEncoding encoding);

/// `stringByDecodingBase64UsingEncoding` with ASCII.
QVSDK_EXPORT std::optional<std::string> stringByDecodingBase64(std::string_view text);

/// The bytes of `text` in `encoding`, Base64-encoded with `maxLineLength` characters per line; none
/// when the text cannot be written in that encoding.
QVSDK_EXPORT std::optional<std::string> stringWithBase64EncodingWithMaxLineLength(std::string_view text, std::int32_t maxLineLength,
                                                                     StringEncoding encoding);

/// The same in the text's own encoding, UTF-8.
QVSDK_EXPORT std::optional<std::string> stringWithBase64EncodingWithMaxLineLength(std::string_view text, std::int32_t maxLineLength);

/// `stringWithBase64EncodingWithMaxLineLength` in `encoding` on one line.
QVSDK_EXPORT std::optional<std::string> stringWithBase64EncodingWithEncoding(std::string_view text, StringEncoding encoding);

/// `stringWithBase64EncodingWithMaxLineLength` in the text's own encoding on one line.
QVSDK_EXPORT std::optional<std::string> stringWithBase64Encoding(std::string_view text);

}  // namespace qvsdk
