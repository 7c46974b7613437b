// Camera pixels to images, and images drawn rotated.

#include "qvsdk/platform/PixelBuffer.h"
#include "qvsdk/platform/detail/ImageDrawing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace qvsdk {
namespace {

using Pixel = std::array<int, 4>;

// Finds a pixel by stepping whole rows of bytesPerRow, so any row padding is skipped, then four
// bytes across; the bytes come back as ints, which compare and print as numbers.
Pixel pixelAt(const Image& image, std::size_t x, std::size_t y) {
    const std::uint8_t* p = image.pixels().data() + y * image.bytesPerRow() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

/// An opaque image whose every pixel is different: red x * 40, green y * 40, blue 7.
std::shared_ptr<Image> distinctPixels(std::size_t width, std::size_t height) {
    std::vector<std::uint8_t> rgba;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // For the 3 by 2 images used here the reds are 0, 40 and 80 and the greens 0 and 40,
            // so every pixel differs; from x = 7 the cast wraps (7 * 40 = 280 becomes 24), so
            // wider images would repeat values.
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 40), 7, 255});
        }
    }
    return Image::create(width, height, std::move(rgba));
}

TEST(PixelBufferTest, SizeRowsAndLocking) {
    const auto buffer = PixelBuffer::create(3, 2);
    ASSERT_TRUE(buffer);
    // With no row size given, 3 pixels of 4 bytes make 12 bytes a row.
    EXPECT_EQ(buffer->bytesPerRow(), 12u);
    EXPECT_EQ(buffer->baseAddress(), nullptr) << "memory is reached only while locked";
    buffer->lockBaseAddress();
    buffer->lockBaseAddress();
    ASSERT_NE(buffer->baseAddress(), nullptr);
    // Byte 23 is the last of two 12-byte rows, and new memory reads as zero.
    EXPECT_EQ(buffer->baseAddress()[23], 0);
    buffer->unlockBaseAddress();
    EXPECT_NE(buffer->baseAddress(), nullptr) << "locks nest";
    buffer->unlockBaseAddress();
    // This third unlock has no matching lock, so the lock count must stop at zero rather than go
    // below it.
    buffer->unlockBaseAddress();
    EXPECT_FALSE(buffer->isLocked());
    buffer->lockBaseAddress();
    EXPECT_TRUE(buffer->isLocked()) << "an extra unlock does not leave a debt";

    // A row size larger than the 12 bytes needed is kept, while 11 bytes, as below, is too short
    // for three pixels and is refused.
    EXPECT_EQ(PixelBuffer::create(3, 2, 20)->bytesPerRow(), 20u);
    EXPECT_FALSE(PixelBuffer::create(0, 2));
    EXPECT_FALSE(PixelBuffer::create(3, 0));
    EXPECT_FALSE(PixelBuffer::create(3, 2, 11));
    // Half the largest size_t times 4 bytes a pixel overflows, so the size check must catch the
    // product.
    EXPECT_FALSE(PixelBuffer::create(std::numeric_limits<std::size_t>::max() / 2, 4));
    // A row size of an eighth of the largest size_t times 2^20 rows overflows the total size.
    EXPECT_FALSE(PixelBuffer::create(1 << 20, 1 << 20, std::numeric_limits<std::size_t>::max() / 8));
}

TEST(ImageDrawingTest, PremultipliedBGRABecomesStraightRGBA) {
    struct Row {
        const char* name;
        std::array<std::uint8_t, 4> bgra;
        Pixel rgba;
    };
    for (const Row& row : {
             // Bytes swap from blue-green-red-alpha order and colour is divided by alpha: 32 * 255
             // / 128 = 63.75 gives 64, and 200 * 255 / 100 = 510 is held at 255.
             Row{"opaque", {10, 20, 30, 255}, {30, 20, 10, 255}},
             Row{"half transparent", {16, 32, 64, 128}, {128, 64, 32, 128}},
             Row{"transparent", {0, 0, 0, 0}, {0, 0, 0, 0}},
             Row{"colour above its alpha", {200, 5, 100, 100}, {255, 13, 255, 100}},
         }) {
        SCOPED_TRACE(row.name);
        // Two pixels a row, rows 12 bytes apart; the second pixel and the padding are noise.
        std::vector<std::uint8_t> bytes(24, 0xAB);
        // Offset 12 is the first pixel of the second row, read back at (0, 1), so a wrong row size
        // would pick up noise.
        std::copy(row.bgra.begin(), row.bgra.end(), bytes.begin() + 12);
        const auto image = imageFromPremultipliedBGRA(bytes.data(), 2, 2, 12);
        ASSERT_TRUE(image);
        EXPECT_EQ(pixelAt(*image, 0, 1), row.rgba);
    }
    std::uint8_t pixel[4] = {};
    EXPECT_FALSE(imageFromPremultipliedBGRA(nullptr, 1, 1, 4));
    // Two pixels need 8 bytes a row, so a row of 7 is refused.
    EXPECT_FALSE(imageFromPremultipliedBGRA(pixel, 2, 1, 7));
    EXPECT_FALSE(imageFromPremultipliedBGRA(pixel, 0, 1, 4));
}

TEST(ImageDrawingTest, QuarterTurnsMovePixelsExactly) {
    const auto image = distinctPixels(3, 2);
    struct Row {
        double degrees;
        std::size_t width, height;
        /// The source pixel that lands at (x, y).
        std::function<std::pair<std::size_t, std::size_t>(std::size_t, std::size_t)> source;
    };
    for (const Row& row : {
             Row{0, 3, 2,
                 [](std::size_t x, std::size_t y) {
                     return std::pair{x, y};
                 }},
             Row{180, 3, 2,
                 [](std::size_t x, std::size_t y) {
                     // In a 3 by 2 image a half turn mirrors both axes: x from 2 - x, y from 1 -
                     // y.
                     return std::pair{2 - x, 1 - y};
                 }},
             // Counter-clockwise as seen: the top right corner becomes the top left.
             Row{90, 2, 3,
                 [](std::size_t x, std::size_t y) {
                     // The turned image is 2 wide and 3 tall; output (0, 0) takes source (2, 0).
                     return std::pair{2 - y, x};
                 }},
             Row{-90, 2, 3,
                 [](std::size_t x, std::size_t y) {
                     return std::pair{y, 1 - x};
                 }},
             Row{360, 3, 2,
                 [](std::size_t x, std::size_t y) {
                     // A full turn leaves every pixel where it was.
                     return std::pair{x, y};
                 }},
         }) {
        SCOPED_TRACE(::testing::Message() << row.degrees << " degrees");
        const auto turned = imageRotatedByAngle(*image, row.degrees);
        ASSERT_TRUE(turned);
        ASSERT_EQ(turned->width(), row.width);
        ASSERT_EQ(turned->height(), row.height);
        for (std::size_t y = 0; y < row.height; ++y) {
            for (std::size_t x = 0; x < row.width; ++x) {
                const auto [sx, sy] = row.source(x, y);
                EXPECT_EQ(pixelAt(*turned, x, y), pixelAt(*image, sx, sy)) << "at " << x << "," << y;
            }
        }
    }
}

TEST(ImageDrawingTest, OtherAnglesFillTheirBoundingSize) {
    std::vector<std::uint8_t> white(20 * 10 * 4, 255);
    const auto image = Image::create(20, 10, white);
    const auto turned = imageRotatedByAngle(*image, 30);
    ASSERT_TRUE(turned);
    // 20 cos 30 + 10 sin 30 = 22.3; 20 sin 30 + 10 cos 30 = 18.7.
    EXPECT_EQ(turned->width(), 23u);
    EXPECT_EQ(turned->height(), 19u);
    // In a 23 by 19 image, (11, 9) sits at the centre.
    EXPECT_EQ(pixelAt(*turned, 11, 9), (Pixel{255, 255, 255, 255})) << "the centre is covered";
    EXPECT_EQ(pixelAt(*turned, 0, 0)[3], 0) << "a corner outside the turned image is transparent";
    // Antialiased edges: some pixel is partly covered.
    bool partial = false;
    for (std::size_t y = 0; y < turned->height(); ++y) {
        for (std::size_t x = 0; x < turned->width(); ++x) {
            const int alpha = pixelAt(*turned, x, y)[3];
            partial = partial || (alpha > 0 && alpha < 255);
        }
    }
    EXPECT_TRUE(partial);

    // Angles that are not finite give no image rather than an empty one.
    EXPECT_FALSE(imageRotatedByAngle(*image, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(imageRotatedByAngle(*image, std::nan("")));
}

}  // namespace
}  // namespace qvsdk
