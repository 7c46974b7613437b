// Copying camera pixels for an upload: the copy, upright or turned, and whether every pixel is
// opaque, which decides whether the colours must be made straight before encoding.

#include "qvsdk/platform/detail/BGRAPixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qvsdk {
namespace {

/// A picture of `width` x `height` opaque pixels, each with its own colour, in rows `stride` bytes
/// apart (the padding holds a transparent pattern that must never count).
std::vector<std::uint8_t> picture(std::size_t width, std::size_t height, std::size_t stride) {
    std::vector<std::uint8_t> bytes(stride * height, 0x00);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = &bytes[y * stride + x * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y);
            p[3] = 255;
        }
    }
    return bytes;
}

TEST(BGRAPixelsTest, CopiesUprightOrTurnedAndTellsWhetherEveryPixelIsOpaque) {
    struct Row {
        const char* name;
        std::size_t width;
        std::size_t height;
        std::size_t padding;  // bytes after each source row
        /// A pixel made translucent (alpha 254), if any.
        std::optional<std::pair<std::size_t, std::size_t>> translucent;
    };
    const Row rows[] = {
        {"opaque, even width", 8, 3, 0, std::nullopt},
        {"opaque, odd width with padding", 7, 3, 12, std::nullopt},
        {"first pixel translucent", 8, 3, 0, std::pair{0, 0}},
        {"last pixel translucent", 8, 3, 0, std::pair{7, 2}},
        {"last pixel of an odd row translucent", 7, 3, 4, std::pair{6, 1}},
        {"single pixel translucent", 1, 1, 0, std::pair{0, 0}},
    };
    for (const Row& row : rows) {
        for (const bool halfTurn : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << (halfTurn ? ", turned" : ", upright"));
            const std::size_t stride = row.width * 4 + row.padding;
            std::vector<std::uint8_t> source = picture(row.width, row.height, stride);
            if (row.translucent) {
                source[row.translucent->second * stride + row.translucent->first * 4 + 3] = 254;
            }
            std::vector<std::uint8_t> target(row.width * row.height * 4, 0xAA);
            const bool opaque =
                detail::copyPixels(source.data(), row.width, row.height, stride, target.data(), halfTurn);
            EXPECT_EQ(opaque, !row.translucent.has_value());
            for (std::size_t y = 0; y < row.height; ++y) {
                for (std::size_t x = 0; x < row.width; ++x) {
                    const std::size_t fromX = halfTurn ? row.width - 1 - x : x;
                    const std::size_t fromY = halfTurn ? row.height - 1 - y : y;
                    for (std::size_t c = 0; c < 4; ++c) {
                        ASSERT_EQ(target[(y * row.width + x) * 4 + c], source[fromY * stride + fromX * 4 + c])
                            << "pixel " << x << "," << y << " byte " << c;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace qvsdk
