#include "qvsdk/platform/StringEncoding.h"

#include <algorithm>

namespace qvsdk {

namespace {

bool isASCII(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte < 0x80; });
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool isValidUTF8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The well-formed sequences: the lead byte fixes the length and the range of the second byte
        // (which excludes overlong forms, surrogates and values above U+10FFFF); further bytes are 80..BF.
        std::size_t length = 0;
        std::uint8_t secondLow = 0x80;
        std::uint8_t secondHigh = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                secondLow = 0xA0;
            } else if (lead == 0xED) {
                secondHigh = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                secondLow = 0x90;
            } else if (lead == 0xF4) {
                secondHigh = 0x8F;
            }
        } else {
            return false;
        }
        if (bytes.size() - i < length) {
            return false;
        }
        if (bytes[i + 1] < secondLow || bytes[i + 1] > secondHigh) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> dataUsingEncoding(std::string_view text, StringEncoding encoding) {
    const auto bytes = bytesOf(text);
    const bool representable = encoding == StringEncoding::ascii ? isASCII(bytes) : isValidUTF8(bytes);
    if (!representable) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<std::string> stringWithData(std::span<const std::uint8_t> bytes, StringEncoding encoding) {
    const bool valid = encoding == StringEncoding::ascii ? isASCII(bytes) : isValidUTF8(bytes);
    if (!valid) {
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace qvsdk
