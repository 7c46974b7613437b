/*
 * Reads and writes the little-endian integers of video frames and converts video IDs between their
 * UUID text and their frame byte order. The integer readers need `sizeof` the type readable bytes
 * at the pointer. The ID converters need 16 bytes and share one self-inverse position table, so
 * converting there and back returns the same ID.
 */
#include "qvsdk/video/detail/QVSDKBinaryUtils.h"

#include "qvsdk/platform/detail/UUID.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qvsdk {

namespace {
template <typename Unsigned>
Unsigned readLittleEndian(const std::uint8_t* bytes) {
    Unsigned value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // One load instead of a loop over the bytes: these run several times for every frame.
        std::memcpy(&value, bytes, sizeof value);
    } else {
        // Builds the value from the highest-addressed byte down. For a uint16 with bytes {0x34,
        // 0x12}, i=1 gives 0x12 and then i=0 gives 0x1234.
        for (std::size_t i = sizeof(Unsigned); i-- > 0;) {
            value = static_cast<Unsigned>(value << 8 | bytes[i]);
        }
    }
    return value;
}

// Positions exchanged between the text order and the frame order of a video ID; the mapping is its
// own inverse.
constexpr std::array<std::size_t, kVideoIDByteCount> kFrameOrder = {3, 2, 1, 0, 5, 4, 7, 6,
                                                                    8, 9, 10, 11, 12, 13, 14, 15};

// Folds ASCII letters only; every other byte, including UTF-8 bytes, is left unchanged.
char lowerCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::int8_t get_int8(const std::uint8_t* bytes) { return static_cast<std::int8_t>(bytes[0]); }
std::uint8_t get_uint8(const std::uint8_t* bytes) { return bytes[0]; }
// The signed readers reinterpret the unsigned bits, so bytes {0xFF, 0xFF} read as -1.
std::int16_t get_int16(const std::uint8_t* bytes) { return static_cast<std::int16_t>(get_uint16(bytes)); }
std::uint16_t get_uint16(const std::uint8_t* bytes) { return readLittleEndian<std::uint16_t>(bytes); }
std::int32_t get_int32(const std::uint8_t* bytes) { return static_cast<std::int32_t>(get_uint32(bytes)); }
std::uint32_t get_uint32(const std::uint8_t* bytes) { return readLittleEndian<std::uint32_t>(bytes); }
std::int64_t get_int64(const std::uint8_t* bytes) { return static_cast<std::int64_t>(get_uint64(bytes)); }
std::uint64_t get_uint64(const std::uint8_t* bytes) { return readLittleEndian<std::uint64_t>(bytes); }

// Swaps the 32-bit halves: 0x0000000100000002 becomes 0x0000000200000001.
std::uint64_t CFWordFlip(std::uint64_t value) { return value << 32 | value >> 32; }

// Copies `length` bytes in reverse order. Because `std::reverse_copy` is used, source and
// destination must not overlap.
void memCopyRev(void* destination, const void* source, std::size_t length) {
    auto* to = static_cast<std::uint8_t*>(destination);
    const auto* from = static_cast<const std::uint8_t*>(source);
    std::reverse_copy(from, from + length, to);
}

void memCopyRev2Bytes(void* destination, const void* source) { memCopyRev(destination, source, 2); }
void memCopyRev4Bytes(void* destination, const void* source) { memCopyRev(destination, source, 4); }
void memCopyRev8Bytes(void* destination, const void* source) { memCopyRev(destination, source, 8); }

void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t size) {
    // At most 8 bytes are written, whatever `size` says. For example, 0x1234 with size 2 appends
    // 0x34 then 0x12.
    for (std::size_t i = 0; i < size && i < 8; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::string videoIDFromFrameBytes(const std::uint8_t* bytes) {
    UUID::Bytes text{};
    for (std::size_t i = 0; i < kVideoIDByteCount; ++i) {
        text[i] = bytes[kFrameOrder[i]];
    }
    return UUID(text).uuidString();
}

std::optional<VideoIDBytes> frameBytesForVideoID(std::string_view videoID) {
    const auto uuid = UUID::fromString(videoID);
    if (!uuid) {
        return std::nullopt;
    }
    VideoIDBytes frame{};
    for (std::size_t i = 0; i < kVideoIDByteCount; ++i) {
        // Applying the same table as in `videoIDFromFrameBytes` works because the mapping is its
        // own inverse. Text that does not parse as a UUID returns nothing above.
        frame[i] = uuid->bytes()[kFrameOrder[i]];
    }
    return frame;
}

bool videoIDsEqual(std::string_view a, std::string_view b) {
    // IDs of different lengths are never equal; otherwise the bytes are compared with ASCII case
    // folded.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerCase(x) == lowerCase(y); });
}

}  // namespace qvsdk
