#pragma once

#include "qvsdk/QVSDKExport.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvsdk {

/// Text encodings in which a text can be written as bytes and read back. The library's texts are
/// `std::string`s holding UTF-8, which is therefore every text's own encoding.
enum class StringEncoding {
    ascii,  ///< 7-bit ASCII: bytes 0x00 to 0x7F
    utf8,   ///< UTF-8, code points up to U+10FFFF, no surrogates, no overlong forms
    utf16,  ///< UTF-16 behind a byte-order mark: written little-endian, read in the mark's order
};

/// The bytes of `text` in `encoding`; none when `text` is not valid UTF-8 or holds a character that
/// the encoding cannot represent.
QVSDK_EXPORT std::optional<std::vector<std::uint8_t>> dataUsingEncoding(std::string_view text, StringEncoding encoding);

/// The text that `bytes` represent in `encoding`; none when they are not valid in that encoding.
QVSDK_EXPORT std::optional<std::string> stringWithData(std::span<const std::uint8_t> bytes, StringEncoding encoding);

/// Decodes the UTF-8 sequence at `text[at]`: its code point and its length in bytes. A broken
/// sequence reads as U+FFFD of one byte.
QVSDK_EXPORT std::pair<char32_t, std::size_t> decodeUTF8At(std::string_view text, std::size_t at);

/// True when `bytes` are well-formed UTF-8.
QVSDK_EXPORT bool isValidUTF8(std::span<const std::uint8_t> bytes);

}  // namespace qvsdk
