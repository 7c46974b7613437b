#include "support/CameraPictures.h"

#include "qvsdk/platform/Image.h"

#include <array>

namespace qvsdk::test {

namespace {

/// The cameras' colours, in turn.
constexpr std::array<std::array<std::uint8_t, 3>, 6> kColours = {{
    {200, 60, 50}, {50, 160, 70}, {60, 90, 210}, {210, 170, 40}, {150, 60, 190}, {40, 170, 180},
}};

/// The bar's width as a share of the picture's, and how far it moves per frame.
constexpr std::size_t kBarShare = 12;
constexpr std::size_t kStepsAcross = 40;

}  // namespace

std::vector<std::uint8_t> CameraPictures::rgba(std::size_t cameraIndex, std::uint64_t frameNumber,
                                                std::size_t width, std::size_t height) {
    const auto& colour = kColours[cameraIndex % kColours.size()];
    std::vector<std::uint8_t> pixels(width * height * 4);
    const std::size_t barWidth = width / kBarShare + 1;
    const std::size_t barLeft = static_cast<std::size_t>(frameNumber % kStepsAcross) * width / kStepsAcross;
    for (std::size_t y = 0; y < height; ++y) {
        // Darker towards the bottom.
        const std::size_t shade = 100 - (height > 1 ? y * 60 / (height - 1) : 0);
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &pixels[(y * width + x) * 4];
            const bool bar = x >= barLeft && x < barLeft + barWidth;
            for (std::size_t c = 0; c < 3; ++c) {
                pixel[c] = bar ? std::uint8_t{235} : static_cast<std::uint8_t>(colour[c] * shade / 100);
            }
            pixel[3] = 255;
        }
    }
    return pixels;
}

std::vector<std::uint8_t> CameraPictures::jpeg(std::size_t cameraIndex, std::uint64_t frameNumber,
                                               std::size_t width, std::size_t height) {
    const auto image = Image::create(width, height, rgba(cameraIndex, frameNumber, width, height));
    return image ? image->jpegData(0.8) : std::vector<std::uint8_t>();
}

}  // namespace qvsdk::test
