#pragma once

// Whole-picture operations on camera pixels (blue, green, red, alpha bytes, alpha premultiplied),
// written for speed: a camera frame passes through them on every upload. Internal to the library:
// not installed.

#include <cstddef>
#include <cstdint>

namespace qvsdk::detail {

/// Premultiplied colour to straight, rounded; a colour above its alpha (not a valid premultiplied
/// value) becomes full intensity, and every colour of a transparent pixel 0.
inline std::uint8_t unpremultiply(std::uint32_t colour, std::uint32_t alpha) {
    if (alpha == 0) {
        return 0;
    }
    if (colour >= alpha) {
        return 255;
    }
    return static_cast<std::uint8_t>((colour * 255 + alpha / 2) / alpha);
}

/// Copies `height` rows of `width` pixels from rows `sourceBytesPerRow` apart to rows of width × 4
/// bytes with no gap, turned by 180 degrees when `halfTurn` is set (the last pixel first): each
/// pixel moves whole, unchanged. Returns whether every pixel is opaque (alpha 255, so that its
/// premultiplied colour is its straight colour), found on the way while each row is in the cache.
bool copyPixels(const std::uint8_t* source, std::size_t width, std::size_t height, std::size_t sourceBytesPerRow,
                std::uint8_t* target, bool halfTurn);

/// Turns `count` premultiplied pixels into straight ones in place; opaque pixels stay as they are.
void unpremultiplyInPlace(std::uint8_t* bgra, std::size_t count);

}  // namespace qvsdk::detail
