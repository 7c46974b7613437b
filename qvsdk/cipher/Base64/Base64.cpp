/*
 * Encodes bytes as Base64 text, optionally broken into lines, and decodes Base64 text back into
 * bytes. Encoding uses `base64EncodingTable`, and decoding uses a 256-entry reverse table built
 * from it at compile time. The string variants first turn text into bytes (`dataUsingEncoding`,
 * UTF-8 unless told otherwise) or bytes into text (`stringWithData`, ASCII unless told otherwise),
 * then call one of the two core routines. Malformed Base64 or a failed conversion comes back as an
 * empty optional.
 */
#include "qvsdk/cipher/detail/Base64.h"

#include <array>

namespace qvsdk {

namespace {

// Marks bytes that are not Base64 digits; real digit values are 0 to 63, so -1 cannot be mistaken
// for one.
constexpr std::int8_t kNotInAlphabet = -1;

// Every byte starts as kNotInAlphabet, then each character of the encoding table gets its index,
// so looking up a digit gives its 6-bit value; if a character appeared twice, the later index
// would win.
constexpr std::array<std::int8_t, 256> makeDecodingTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < base64EncodingTable.size(); ++i) {
        table[static_cast<std::uint8_t>(base64EncodingTable[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr std::array<std::int8_t, 256> kDecodingTable = makeDecodingTable();

// Skipped both while building the decoder's working copy and while counting trailing padding.
bool isIgnored(char c) { return c == '\n' || c == '\r' || c == ' '; }

}  // namespace

std::string base64StringWithLineLength(std::span<const std::uint8_t> data, std::int32_t lineLength) {
    if (data.empty()) {
        return {};
    }
    // The length is rounded up to whole groups of four and prefilled with "=", so the padding
    // never has to be written separately: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
    std::string encoded((data.size() + 2) / 3 * 4, '=');
    char* out = encoded.data();
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes packed into 24 bits, then read out as four 6-bit indices, high bits first.
        const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        *out++ = base64EncodingTable[(group >> 18) & 0x3F];
        *out++ = base64EncodingTable[(group >> 12) & 0x3F];
        *out++ = base64EncodingTable[(group >> 6) & 0x3F];
        *out++ = base64EncodingTable[group & 0x3F];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {  // the last group; the "=" already in place pad it
        // With 5 input bytes the loop stops at i = 3, so rest = 2: three digits are written and
        // one "=" remains; with rest = 1 only two digits are written, leaving "==".
        const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (rest == 2 ? std::uint32_t{data[i + 1]} << 8 : 0);
        *out++ = base64EncodingTable[(group >> 18) & 0x3F];
        *out++ = base64EncodingTable[(group >> 12) & 0x3F];
        if (rest == 2) {
            *out = base64EncodingTable[(group >> 6) & 0x3F];
        }
    }

    // A line length of zero or less, or text that fits on one line, means no wrapping.
    if (lineLength <= 0 || encoded.size() <= static_cast<std::size_t>(lineLength)) {
        return encoded;
    }
    // A line feed after every full line, none after the last one.
    const auto n = static_cast<std::size_t>(lineLength);
    std::string lines;
    // At most one line feed per full line.
    lines.reserve(encoded.size() + encoded.size() / n);
    for (std::size_t p = 0; p < encoded.size(); p += n) {
        if (p > 0) {
            lines += '\n';
        }
        // The count is clamped at the end of the string, so the last line may be shorter than n.
        lines.append(encoded, p, n);
    }
    return lines;
}

std::optional<std::vector<std::uint8_t>> dataByDecodingBase64(std::string_view text) {
    // The working copy: "=" read as "A" (the value 0), line feeds, carriage returns and blanks removed.
    std::string work(text.size(), '\0');
    std::size_t kept = 0;
    for (const char c : text) {
        if (!isIgnored(c)) {
            work[kept++] = c == '=' ? 'A' : c;
        }
    }
    work.resize(kept);
    // Only whole groups of four can be decoded, so "QQ=" (three kept characters) gives none.
    if (work.size() % 4 != 0) {
        return std::nullopt;
    }

    // Three bytes per group; the zero bytes that came from "=" read as "A" are cut off below.
    std::vector<std::uint8_t> data(work.size() / 4 * 3);
    std::uint8_t* out = data.data();
    for (std::size_t i = 0; i < work.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // The cast to uint8 makes bytes above 127 index 128 to 255 instead of a negative
            // position.
            const std::int8_t value = kDecodingTable[static_cast<std::uint8_t>(work[i + k])];
            if (value == kNotInAlphabet) {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        *out++ = static_cast<std::uint8_t>(group >> 16);
        *out++ = static_cast<std::uint8_t>(group >> 8);
        *out++ = static_cast<std::uint8_t>(group);
    }

    // Padding: judged on the text without the ignored characters, "=" still in place.
    std::size_t padding = 0;
    // At most two trailing "=" count; "QQ==\n" gives padding 2, so the 3 decoded bytes shrink to
    // 1.
    for (auto it = text.rbegin(); it != text.rend() && padding < 2; ++it) {
        if (isIgnored(*it)) {
            continue;
        }
        if (*it != '=') {
            break;
        }
        ++padding;
    }
    // This cannot go below zero: a counted "=" makes the working copy non-empty, so it has at
    // least four characters and the data at least three bytes.
    data.resize(data.size() - padding);
    return data;
}

// A decoding failure gives none before any string conversion is tried.
std::optional<std::string> stringByDecodingBase64UsingEncoding(std::string_view text, StringEncoding encoding) {
    const auto data = dataByDecodingBase64(text);
    if (!data) {
        return std::nullopt;
    }
    return stringWithData(*data, encoding);
}

std::optional<std::string> stringByDecodingBase64(std::string_view text) {
    return stringByDecodingBase64UsingEncoding(text, StringEncoding::ascii);
}

std::optional<std::string> stringWithBase64EncodingWithMaxLineLength(std::string_view text, std::int32_t maxLineLength,
                                                                     StringEncoding encoding) {
    // If the text cannot be converted to bytes in the given encoding, the result is none.
    const auto data = dataUsingEncoding(text, encoding);
    if (!data) {
        return std::nullopt;
    }
    return base64StringWithLineLength(*data, maxLineLength);
}

std::optional<std::string> stringWithBase64EncodingWithMaxLineLength(std::string_view text,
                                                                     std::int32_t maxLineLength) {
    return stringWithBase64EncodingWithMaxLineLength(text, maxLineLength, StringEncoding::utf8);
}

std::optional<std::string> stringWithBase64EncodingWithEncoding(std::string_view text, StringEncoding encoding) {
    // Line length 0 means a single unwrapped line.
    return stringWithBase64EncodingWithMaxLineLength(text, 0, encoding);
}

std::optional<std::string> stringWithBase64Encoding(std::string_view text) {
    return stringWithBase64EncodingWithMaxLineLength(text, 0);
}

}  // namespace qvsdk
