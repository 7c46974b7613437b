#pragma once

#include "qvsdk/QVSDKExport.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvsdk {

/// A 128-bit universally unique identifier: its 16 bytes in the order of its text form.
class QVSDK_EXPORT UUID {
public:
    /// The 16 bytes.
    using Bytes = std::array<std::uint8_t, 16>;

    /// The nil UUID, all bytes zero.
    UUID() = default;
    /// The UUID of these bytes.
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    /// Reads the canonical text form, 8-4-4-4-12 hexadecimal digits joined by hyphens, in either
    /// case. Any other text (braces, missing hyphens, other characters, other lengths) is no UUID.
    static std::optional<UUID> fromString(std::string_view text);

    /// The canonical text form in upper case, for example "00112233-4455-6677-8899-AABBCCDDEEFF".
    std::string uuidString() const;

    /// The 16 bytes, two hexadecimal digits of the text each, in text order.
    const Bytes& bytes() const { return bytes_; }

    /// Equal when the bytes are equal.
    friend bool operator==(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

}  // namespace qvsdk
