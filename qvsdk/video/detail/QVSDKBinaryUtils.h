#pragma once

#include "qvsdk/QVSDKExport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdk {

// Little-endian byte routines of the binary video frame. Each reader takes a pointer to the first
// byte of the value; the caller makes sure that enough bytes follow.

/** @{ */
/// The little-endian value of the type's size at `bytes`.
QVSDK_EXPORT std::int8_t get_int8(const std::uint8_t* bytes);
QVSDK_EXPORT std::uint8_t get_uint8(const std::uint8_t* bytes);
QVSDK_EXPORT std::int16_t get_int16(const std::uint8_t* bytes);
QVSDK_EXPORT std::uint16_t get_uint16(const std::uint8_t* bytes);
QVSDK_EXPORT std::int32_t get_int32(const std::uint8_t* bytes);
QVSDK_EXPORT std::uint32_t get_uint32(const std::uint8_t* bytes);
QVSDK_EXPORT std::int64_t get_int64(const std::uint8_t* bytes);
QVSDK_EXPORT std::uint64_t get_uint64(const std::uint8_t* bytes);
/** @} */

/// The value with its two 32-bit halves exchanged.
QVSDK_EXPORT std::uint64_t CFWordFlip(std::uint64_t value);

/// Copies `length` bytes so that destination byte i is source byte length - 1 - i. The two ranges
/// must not overlap.
QVSDK_EXPORT void memCopyRev(void* destination, const void* source, std::size_t length);
/** @{ */
/// `memCopyRev` of 2, 4 or 8 bytes.
QVSDK_EXPORT void memCopyRev2Bytes(void* destination, const void* source);
QVSDK_EXPORT void memCopyRev4Bytes(void* destination, const void* source);
QVSDK_EXPORT void memCopyRev8Bytes(void* destination, const void* source);
/** @} */

/// Appends the low `size` bytes of `value` (at most 8), least significant first.
QVSDK_EXPORT void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t size);

// Video IDs. A frame carries its stream's GUID with the first three groups as little-endian
// integers of 32, 16 and 16 bits and the last eight bytes in text order: the text
// 00112233-4455-6677-8899-AABBCCDDEEFF travels as 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF.

/// Size of a video ID in a frame.
inline constexpr std::size_t kVideoIDByteCount = 16;
/// A video ID as a frame carries it.
using VideoIDBytes = std::array<std::uint8_t, kVideoIDByteCount>;

/// The upper-case GUID text of the 16 video ID bytes at `bytes`, in frame byte order.
QVSDK_EXPORT std::string videoIDFromFrameBytes(const std::uint8_t* bytes);

/// The video ID in frame byte order, or nothing when `videoID` is not GUID text.
QVSDK_EXPORT std::optional<VideoIDBytes> frameBytesForVideoID(std::string_view videoID);

/// True when the two video IDs are the same: their texts are equal ignoring the case of letters.
QVSDK_EXPORT bool videoIDsEqual(std::string_view a, std::string_view b);

}  // namespace qvsdk
