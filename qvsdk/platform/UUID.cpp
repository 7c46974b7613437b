#include "qvsdk/platform/detail/UUID.h"

namespace qvsdk {

namespace {
// Text length of the canonical form and the positions of its hyphens.
constexpr std::size_t kTextLength = 36;
constexpr bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
}  // namespace

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != kTextLength) {
        return std::nullopt;
    }
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < kTextLength;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Where each byte's two digits stand, the hyphens between the groups left in place. Written
    // without branches: this runs for every received video frame.
    static constexpr std::size_t kPositions[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    std::string text(kTextLength, '-');
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        text[kPositions[i]] = kDigits[bytes_[i] >> 4];
        text[kPositions[i] + 1] = kDigits[bytes_[i] & 0x0F];
    }
    return text;
}

}  // namespace qvsdk
