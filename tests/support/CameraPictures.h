#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvsdk::test {

/// The pictures of the simulated server's cameras: a gradient in the camera's own colour with a light
/// bar that moves one step to the right with every frame, and a caption with the camera's name, the
/// frame's time (UTC, to the millisecond) and its number, so that a saved picture tells which frame
/// of which camera it is.
class CameraPictures {
public:
    /// What one picture shows.
    struct Frame {
        /// Chooses the colour (any number; the colours repeat).
        std::size_t cameraIndex = 0;
        std::string cameraName;
        /// The frame's time stamp, milliseconds since 1970.
        std::uint64_t timestampMs = 0;
        std::uint64_t frameNumber = 0;
    };

    /// The picture of `frame` as RGBA pixels of `width` x `height`.
    static std::vector<std::uint8_t> rgba(const Frame& frame, std::size_t width, std::size_t height);
    /// The same picture as JPEG.
    static std::vector<std::uint8_t> jpeg(const Frame& frame, std::size_t width, std::size_t height);
    /// Frees what cairo and fontconfig keep for the captions' font until the process ends, so that a
    /// leak checker sees none of it. Only at the end of a program, after its last picture.
    static void releaseFonts();
    /// The caption's lines: the name, the time as "2026-01-31 12:00:00.250 UTC", "frame 17".
    static std::vector<std::string> caption(const Frame& frame);
};

}  // namespace qvsdk::test
