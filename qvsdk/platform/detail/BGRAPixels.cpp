#include "qvsdk/platform/detail/BGRAPixels.h"

#include <bit>
#include <cstring>

namespace qvsdk::detail {

namespace {

/// Sixteen bytes (four pixels) as one value of the compiler's vector extension, which the target's
/// vector registers carry where it has them.
using FourPixels = std::uint64_t __attribute__((vector_size(16)));

/// The pixels' 32-bit words ANDed together, sixteen at a time into four independent sums, with no
/// early exit: the alpha bytes of the result are 255 exactly when every pixel's alpha is.
std::uint32_t andOfPixels(const std::uint8_t* bgra, std::size_t count) {
    const FourPixels ones = {~std::uint64_t{0}, ~std::uint64_t{0}};
    FourPixels sums[4] = {ones, ones, ones, ones};
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        FourPixels sixteen[4];
        std::memcpy(sixteen, bgra + i * 4, sizeof sixteen);
        sums[0] &= sixteen[0];
        sums[1] &= sixteen[1];
        sums[2] &= sixteen[2];
        sums[3] &= sixteen[3];
    }
    const FourPixels sum = sums[0] & sums[1] & sums[2] & sums[3];
    std::uint64_t pairs = sum[0] & sum[1];
    for (; i + 2 <= count; i += 2) {
        std::uint64_t two;
        std::memcpy(&two, bgra + i * 4, 8);
        pairs &= two;
    }
    std::uint32_t all = static_cast<std::uint32_t>(pairs) & static_cast<std::uint32_t>(pairs >> 32);
    if (i < count) {
        std::uint32_t last;
        std::memcpy(&last, bgra + i * 4, 4);
        all &= last;
    }
    return all;
}

/// The alpha byte (the fourth in memory) of a pixel read as a 32-bit word.
std::uint32_t alphaOf(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return word >> 24;
    } else {
        return word & 0xFF;
    }
}

}  // namespace

bool copyPixels(const std::uint8_t* source, std::size_t width, std::size_t height, std::size_t sourceBytesPerRow,
                std::uint8_t* target, bool halfTurn) {
    const std::size_t rowBytes = width * 4;
    std::uint32_t all = ~std::uint32_t{0};
    if (!halfTurn) {
        for (std::size_t y = 0; y < height; ++y) {
            std::uint8_t* out = target + y * rowBytes;
            std::memcpy(out, source + y * sourceBytesPerRow, rowBytes);
            all &= andOfPixels(out, width);
        }
        return alphaOf(all) == 0xFF;
    }
    // The last row first, each row from its last pixel: a pixel is one 32-bit word, moved whole.
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = source + (height - 1 - y) * sourceBytesPerRow;
        std::uint8_t* out = target + y * rowBytes;
        for (std::size_t x = 0; x < width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, in + (width - 1 - x) * 4, 4);
            std::memcpy(out + x * 4, &pixel, 4);
            all &= pixel;
        }
    }
    return alphaOf(all) == 0xFF;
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
