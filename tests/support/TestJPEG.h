#pragma once

#include <cstdint>
#include <vector>

namespace qvsdk::test {

/// The RGBA test pattern of the given size: red rises from left to right, green from top to bottom,
/// blue is 64, alpha 255.
std::vector<std::uint8_t> testPatternRGBA(int width, int height);

/// The test pattern encoded as a baseline JPEG (4:4:4, quality 95) directly with TurboJPEG.
std::vector<std::uint8_t> makeTestJPEG(int width, int height);

/// The test pattern encoded as a progressive JPEG (4:4:4) of `scans` scans, from 1 to 190: the DC
/// coefficients of all components, then one AC coefficient of one component per scan.
std::vector<std::uint8_t> makeProgressiveJPEG(int width, int height, int scans);

}  // namespace qvsdk::test
