#include "qvsdk/platform/detail/BGRAPixels.h"

#include <cstring>

namespace qvsdk::detail {

void copyPixels(const std::uint8_t* source, std::size_t width, std::size_t height, std::size_t sourceBytesPerRow,
                std::uint8_t* target, bool halfTurn) {
    const std::size_t rowBytes = width * 4;
    if (!halfTurn) {
        if (sourceBytesPerRow == rowBytes) {
            std::memcpy(target, source, rowBytes * height);
            return;
        }
        for (std::size_t y = 0; y < height; ++y) {
            std::memcpy(target + y * rowBytes, source + y * sourceBytesPerRow, rowBytes);
        }
        return;
    }
    // The last row first, each row from its last pixel: a pixel is one 32-bit word, moved whole.
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = source + (height - 1 - y) * sourceBytesPerRow;
        std::uint8_t* out = target + y * rowBytes;
        for (std::size_t x = 0; x < width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, in + (width - 1 - x) * 4, 4);
            std::memcpy(out + x * 4, &pixel, 4);
        }
    }
}

bool allOpaque(const std::uint8_t* bgra, std::size_t count) {
    // The alpha bytes ANDed together, with no early exit, which keeps the loop simple enough for the
    // compiler to vectorise.
    std::uint8_t all = 0xFF;
    for (std::size_t i = 0; i < count; ++i) {
        all &= bgra[i * 4 + 3];
    }
    return all == 0xFF;
}

void unpremultiplyInPlace(std::uint8_t* bgra, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* pixel = bgra + i * 4;
        const std::uint32_t alpha = pixel[3];
        if (alpha == 255) {
            continue;
        }
        pixel[0] = unpremultiply(pixel[0], alpha);
        pixel[1] = unpremultiply(pixel[1], alpha);
        pixel[2] = unpremultiply(pixel[2], alpha);
    }
}

}  // namespace qvsdk::detail
