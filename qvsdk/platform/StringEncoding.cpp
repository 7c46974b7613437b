/*
 * Converts text to and from ASCII, UTF-8 and UTF-16 bytes. dataUsingEncoding first checks the text
 * can be represented (ASCII bytes below 0x80, or well-formed UTF-8 for both UTF encodings), then
 * copies the bytes or re-encodes UTF-8 as little-endian UTF-16 behind a byte-order mark.
 * stringWithData validates ASCII or UTF-8 bytes as they are, and decodes UTF-16 into UTF-8 through
 * appendUTF8. decodeUTF8At is the shared decoder for one UTF-8 sequence.
 */
#include "qvsdk/platform/detail/StringEncoding.h"

#include <algorithm>

namespace qvsdk {

namespace {

bool isASCII(std::span<const std::uint8_t> bytes) {
    // True for an empty span.
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte < 0x80; });
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Expects valid UTF-8, as dataUsingEncoding checks first; writes FF FE and then little-endian
// units, reserving two output bytes per input byte.
std::vector<std::uint8_t> utf16WithByteOrderMark(std::span<const std::uint8_t> utf8) {
    std::vector<std::uint8_t> out{0xFF, 0xFE};
    out.reserve(2 + utf8.size() * 2);
    const auto put = [&out](char32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    const std::string_view text(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, length] = decodeUTF8At(text, i);
        i += length;
        // Code points above the BMP become a surrogate pair: U+1F600 gives 0xF600, so D800+0x3D =
        // D83D and DC00+0x200 = DE00.
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

// Picks the shortest form by range: U+00E9 becomes C3 A9, as 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F).
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

/// UTF-16 behind a byte-order mark as UTF-8 text; none without a mark, with an odd length or with
/// an unpaired surrogate.
std::optional<std::string> textFromUTF16(std::span<const std::uint8_t> bytes) {
    // A lone byte-order mark gives an empty string.
    if (bytes.size() < 2 || bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    bool bigEndian;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        bigEndian = false;
    } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
        bigEndian = true;
    } else {
        return std::nullopt;
    }
    const auto unitAt = [&](std::size_t i) -> char32_t {
        // Reads the two bytes of a unit in the order the mark chose.
        return bigEndian ? (bytes[i] << 8) | bytes[i + 1] : (bytes[i + 1] << 8) | bytes[i];
    };
    std::string text;
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
        char32_t unit = unitAt(i);
        // A low surrogate without a high one before it is rejected.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate in the last unit has no partner.
            if (i + 2 >= bytes.size()) {
                return std::nullopt;
            }
            const char32_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        appendUTF8(text, unit);
    }
    return text;
}

}  // namespace

// The lead byte fixes the length and the payload bits, and each continuation byte adds six bits. A
// stray continuation byte, a sequence cut off by the end, or a bad continuation byte gives U+FFFD
// with length 1, so callers move on by one byte. `at` must be inside `text`.
std::pair<char32_t, std::size_t> decodeUTF8At(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t c = lead;
    if (lead >= 0xF0) {
        length = 4;
        c = lead & 0x07;
    } else if (lead >= 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0x80) {
        return {0xFFFD, 1};
    }
    if (at + length > text.size()) {
        return {0xFFFD, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return {0xFFFD, 1};
        }
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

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
        // E0 needs A0..BF and F0 needs 90..BF, which excludes overlong forms; ED stops at 9F
        // before the surrogates, and F4 stops at 8F so nothing exceeds U+10FFFF.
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
            // Rejects continuation bytes used as a lead, C0, C1 and F5..FF.
            return false;
        }
        // Rejects a sequence cut off by the end of the bytes.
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
    // The UTF-16 output is built from the UTF-8 text, so UTF-16 also requires valid UTF-8.
    const bool representable = encoding == StringEncoding::ascii ? isASCII(bytes) : isValidUTF8(bytes);
    if (!representable) {
        return std::nullopt;
    }
    if (encoding == StringEncoding::utf16) {
        return utf16WithByteOrderMark(bytes);
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<std::string> stringWithData(std::span<const std::uint8_t> bytes, StringEncoding encoding) {
    if (encoding == StringEncoding::utf16) {
        // UTF-16 is decoded rather than validated, and needs a byte-order mark.
        return textFromUTF16(bytes);
    }
    const bool valid = encoding == StringEncoding::ascii ? isASCII(bytes) : isValidUTF8(bytes);
    if (!valid) {
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace qvsdk
