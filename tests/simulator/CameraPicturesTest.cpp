// The simulated cameras' pictures: what their caption says, and that it is drawn where it shows.

#include "support/CameraPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

namespace qvsdk::test {
namespace {

TEST(CameraPicturesTest, CaptionNamesTheCameraTheTimeInUTCAndTheFrame) {
    const struct {
        CameraPictures::Frame frame;
        std::vector<std::string> lines;
    } cases[] = {
        {{0, "Entrance", 1700000000250, 17}, {"Entrance", "2023-11-14 22:13:20.250 UTC", "frame 17"}},
        {{2, "Loading bay", 0, 0}, {"Loading bay", "1970-01-01 00:00:00.000 UTC", "frame 0"}},
        {{1, "", 1700000000007, 4294967295}, {"", "2023-11-14 22:13:20.007 UTC", "frame 4294967295"}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(CameraPictures::caption(row.frame), row.lines) << row.frame.cameraName;
    }
}

/// The pixels of the top third, where the caption is, and of the bottom half, where it is not, that
/// differ between `a` and `b`.
struct Differences {
    std::size_t caption = 0;
    std::size_t rest = 0;
};

Differences differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t width,
                        std::size_t height) {
    Differences found;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t at = (y * width + x) * 4;
            if (std::equal(&a[at], &a[at + 4], &b[at])) {
                continue;
            }
            if (y < height / 3) {
                ++found.caption;
            } else if (y >= height / 2) {
                ++found.rest;
            }
        }
    }
    return found;
}

TEST(CameraPicturesTest, TheCaptionIsDrawnAtTheTopAtAnySize) {
    const CameraPictures::Frame frame{0, "Entrance", 1700000000250, 3};
    for (const auto& [width, height] : {std::pair<std::size_t, std::size_t>{320, 240}, {640, 480}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const auto picture = CameraPictures::rgba(frame, width, height);
        ASSERT_EQ(picture.size(), width * height * 4);
        EXPECT_EQ(CameraPictures::rgba(frame, width, height), picture);

        // The bar stands where it stood 40 frames before: only the caption tells the frames apart,
        // and a change of name or time shows there too.
        auto later = frame;
        later.frameNumber += 40;
        auto renamed = frame;
        renamed.cameraName = "Yard";
        auto afterASecond = frame;
        afterASecond.timestampMs += 1000;
        for (const auto& other : {later, renamed, afterASecond}) {
            const auto found = differences(picture, CameraPictures::rgba(other, width, height), width, height);
            EXPECT_GT(found.caption, 0u) << CameraPictures::caption(other)[0] << ", " << CameraPictures::caption(other)[2];
            EXPECT_EQ(found.rest, 0u);
        }
    }
    EXPECT_TRUE(CameraPictures::rgba(frame, 0, 240).empty());
}

}  // namespace
}  // namespace qvsdk::test
