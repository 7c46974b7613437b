#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvsdk::test {

/// The pictures of the simulated server's cameras: a gradient in the camera's own colour with a light
/// bar that moves one step to the right with every frame, so that cameras differ from each other and
/// frames of one camera from the one before.
class CameraPictures {
public:
    /// The picture of camera `cameraIndex` (any number; the colours repeat) at frame `frameNumber`, as
    /// RGBA pixels of `width` x `height`.
    static std::vector<std::uint8_t> rgba(std::size_t cameraIndex, std::uint64_t frameNumber, std::size_t width,
                                          std::size_t height);
    /// The same picture as JPEG.
    static std::vector<std::uint8_t> jpeg(std::size_t cameraIndex, std::uint64_t frameNumber, std::size_t width,
                                          std::size_t height);
};

}  // namespace qvsdk::test
