/*
 * Converts between premultiplied blue, green, red, alpha pixels and the straight RGBA of `Image`,
 * and rotates images. `imageFromPremultipliedBGRA` reads rows of any stride into a new image
 * through `putStraightRGBA`. `imageRotatedByAngle` moves pixels whole for multiples of 90 degrees.
 * For any other angle it premultiplies the image into a cairo ARGB32 surface, paints it rotated
 * about its centre onto a surface the size of the rotated bounding box, and reads that back as
 * straight RGBA. Failures return nullptr.
 */
#include "qvsdk/platform/detail/ImageDrawing.h"

#include "qvsdk/platform/detail/BGRAPixels.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace qvsdk {

namespace {

// Cairo's ARGB32 pixel is one native 32-bit word, alpha in the top byte, colour premultiplied.

/// Straight colour to premultiplied, rounded.
std::uint32_t premultiply(std::uint32_t colour, std::uint32_t alpha) { return (colour * alpha + 127) / 255; }

using detail::unpremultiply;

/// Writes one premultiplied blue, green, red, alpha pixel as straight red, green, blue, alpha.
void putStraightRGBA(std::uint8_t* rgba, std::uint32_t b, std::uint32_t g, std::uint32_t r, std::uint32_t a) {
    // When fully opaque, premultiplied and straight colour are equal, so the bytes are copied
    // without dividing.
    if (a == 255) {
        rgba[0] = static_cast<std::uint8_t>(r);
        rgba[1] = static_cast<std::uint8_t>(g);
        rgba[2] = static_cast<std::uint8_t>(b);
    } else {
        rgba[0] = unpremultiply(r, a);
        rgba[1] = unpremultiply(g, a);
        rgba[2] = unpremultiply(b, a);
    }
    rgba[3] = static_cast<std::uint8_t>(a);
}

/// `image` turned by `quarters` quarter turns counter-clockwise as seen (1 to 3), every pixel moved
/// whole.
std::shared_ptr<Image> turnedByQuarters(const Image& image, int quarters) {
    const std::size_t width = image.width();
    const std::size_t height = image.height();
    // An odd number of quarter turns swaps the sides: 640 × 480 turned once is 480 × 640.
    const bool sideways = quarters % 2 == 1;
    const std::size_t outWidth = sideways ? height : width;
    const std::size_t outHeight = sideways ? width : height;
    const std::uint8_t* in = image.pixels().data();
    std::vector<std::uint8_t> out(outWidth * outHeight * 4);
    for (std::size_t y = 0; y < outHeight; ++y) {
        for (std::size_t x = 0; x < outWidth; ++x) {
            // The source pixel that lands at (x, y).
            std::size_t sx = width - 1 - x;  // half a turn
            std::size_t sy = height - 1 - y;
            // Example: with width 4, height 3 and one quarter turn, output (0, 0) takes source (3,
            // 0), the top right pixel.
            if (quarters == 1) {  // the top right corner becomes the top left
                sx = width - 1 - y;
                sy = x;
            } else if (quarters == 3) {
                // With three quarters, output (0, 0) takes source (0, height - 1), the bottom left
                // pixel.
                sx = y;
                sy = height - 1 - x;
            }
            // Each pixel's four bytes are copied unchanged, so quarter turns never alter colour.
            std::memcpy(&out[(y * outWidth + x) * 4], in + (sy * width + sx) * 4, 4);
        }
    }
    return Image::create(outWidth, outHeight, std::move(out));
}

/// Owns one cairo object.
template <class T, void (*Destroy)(T*)>
class CairoHandle {
public:
    explicit CairoHandle(T* handle) : handle_(handle) {}
    ~CairoHandle() {
        // A null handle is never passed to cairo's destroy function.
        if (handle_ != nullptr) {
            Destroy(handle_);
        }
    }
    // Copying is deleted so that each cairo object is destroyed exactly once.
    CairoHandle(const CairoHandle&) = delete;
    CairoHandle& operator=(const CairoHandle&) = delete;
    T* get() const { return handle_; }

private:
    T* handle_;
};

using Surface = CairoHandle<cairo_surface_t, cairo_surface_destroy>;
using Context = CairoHandle<cairo_t, cairo_destroy>;

/// A side of the rotated bounding box in whole pixels. Sines and cosines of quarter turns are not
/// exactly 0 in floating point; the tolerance keeps such a side from growing by one pixel.
std::size_t boundingSide(double exact) {
    constexpr double tolerance = 1e-6;
    const double side = std::ceil(exact - tolerance);
    // Never less than one pixel, so even a thin sliver of image gets a surface.
    return side < 1 ? 1 : static_cast<std::size_t>(side);
}

}  // namespace

std::shared_ptr<Image> imageFromPremultipliedBGRA(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                                  std::size_t bytesPerRow) {
    // The pixel cap is checked by division so that width × height cannot overflow: 4096 × 4097
    // fails because 4096 > 16777216 / 4097 = 4095. A stride shorter than four bytes per pixel is
    // refused.
    if (pixels == nullptr || width == 0 || height == 0 || width > Image::kMaximumPixelCount / height ||
        bytesPerRow / 4 < width) {
        return nullptr;
    }
    std::vector<std::uint8_t> rgba(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        // Rows advance by `bytesPerRow`, so any padding past width × 4 bytes is skipped.
        const std::uint8_t* in = pixels + y * bytesPerRow;
        std::uint8_t* out = rgba.data() + y * width * 4;
        for (std::size_t x = 0; x < width; ++x) {
            putStraightRGBA(out + x * 4, in[x * 4], in[x * 4 + 1], in[x * 4 + 2], in[x * 4 + 3]);
        }
    }
    return Image::create(width, height, std::move(rgba));
}

std::shared_ptr<Image> imageRotatedByAngle(const Image& image, double degrees) {
    // An infinite or NaN angle, or one so large that multiplying by pi overflows, gives no image.
    const double radians = degrees * std::numbers::pi / 180.0;
    if (!std::isfinite(radians)) {
        return nullptr;
    }
    // Quarter turns move pixels; cairo draws every other angle.
    if (const double quarters = degrees / 90; std::isfinite(quarters) && quarters == std::floor(quarters)) {
        // The double fmod maps any whole count into 0 to 3: -90 degrees gives fmod(-1, 4) + 4 = 3
        // turns, and 450 degrees gives 1.
        const int turns = static_cast<int>(std::fmod(std::fmod(quarters, 4) + 4, 4));
        if (turns == 0) {
            const auto pixels = image.pixels();
            // No turn still copies the pixels into a new image.
            return Image::create(image.width(), image.height(), {pixels.begin(), pixels.end()});
        }
        return turnedByQuarters(image, turns);
    }
    const auto width = static_cast<double>(image.width());
    const auto height = static_cast<double>(image.height());
    // Absolute values give the same box for mirrored angles. Example: 640 × 480 at 30 degrees
    // gives 640 × 0.866 + 480 × 0.5 = 794.3, so 795 wide, and 320 + 415.7 = 735.7, so 736 high.
    const double cosine = std::abs(std::cos(radians));
    const double sine = std::abs(std::sin(radians));
    const std::size_t outWidth = boundingSide(width * cosine + height * sine);
    const std::size_t outHeight = boundingSide(width * sine + height * cosine);
    // Cairo takes int sizes and strides; capping sides at INT_MAX / 4 keeps four bytes per pixel
    // within int.
    constexpr auto maximumSide = static_cast<std::size_t>(std::numeric_limits<int>::max() / 4);
    if (image.width() > maximumSide || image.height() > maximumSide || outWidth > maximumSide ||
        outHeight > maximumSide || outWidth > Image::kMaximumPixelCount / outHeight) {
        return nullptr;
    }

    // The source as a cairo surface.
    const int sourceStride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width()));
    if (sourceStride < 0) {
        return nullptr;
    }
    // `sourceWords` backs the source surface without a copy. It is declared before `source`, so it
    // is destroyed after the surface.
    std::vector<std::uint32_t> sourceWords(image.height() * static_cast<std::size_t>(sourceStride) / 4);
    const auto rgba = image.pixels();
    for (std::size_t y = 0; y < image.height(); ++y) {
        std::uint32_t* row = sourceWords.data() + y * static_cast<std::size_t>(sourceStride) / 4;
        for (std::size_t x = 0; x < image.width(); ++x) {
            const std::uint8_t* pixel = rgba.data() + y * image.bytesPerRow() + x * 4;
            const std::uint32_t alpha = pixel[3];
            // Alpha goes in the top byte, then red, green and blue, premultiplied: red 200 at
            // alpha 128 becomes (200 × 128 + 127) / 255 = 100.
            row[x] = alpha << 24 | premultiply(pixel[0], alpha) << 16 | premultiply(pixel[1], alpha) << 8 |
                     premultiply(pixel[2], alpha);
        }
    }
    Surface source(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(sourceWords.data()),
                                                       CAIRO_FORMAT_ARGB32, static_cast<int>(image.width()),
                                                       static_cast<int>(image.height()), sourceStride));
    Surface target(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(outWidth), static_cast<int>(outHeight)));
    // Cairo reports a failed creation through the surface's status, which is checked before
    // drawing.
    if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }

    {
        // The context lives in its own block so that it is destroyed before the target is flushed
        // and read.
        Context context(cairo_create(target.get()));
        cairo_t* cr = context.get();
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
        // Cairo's y axis points down, so a positive angle there turns clockwise as seen.
        cairo_translate(cr, static_cast<double>(outWidth) / 2, static_cast<double>(outHeight) / 2);
        // The angle is negated so that positive degrees turn counter-clockwise as seen, as quarter
        // turns do.
        cairo_rotate(cr, -radians);
        cairo_translate(cr, -width / 2, -height / 2);
        cairo_set_source_surface(cr, source.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
        cairo_paint(cr);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            return nullptr;
        }
    }
    // The surface is flushed before its pixel memory is read directly.
    cairo_surface_flush(target.get());

    const unsigned char* data = cairo_image_surface_get_data(target.get());
    const int stride = cairo_image_surface_get_stride(target.get());
    if (data == nullptr || stride < 0) {
        return nullptr;
    }
    std::vector<std::uint8_t> out(outWidth * outHeight * 4);
    for (std::size_t y = 0; y < outHeight; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * static_cast<std::size_t>(stride));
        for (std::size_t x = 0; x < outWidth; ++x) {
            const std::uint32_t word = row[x];
            // Words are split by shifts, not bytes, so the result does not depend on byte order:
            // blue is the low byte and alpha the top one.
            putStraightRGBA(&out[(y * outWidth + x) * 4], word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF,
                            word >> 24);
        }
    }
    return Image::create(outWidth, outHeight, std::move(out));
}

}  // namespace qvsdk
