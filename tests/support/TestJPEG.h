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

/// How makeBlackJPEG and makePatternJPEG depart from libjpeg's defaults.
struct LibjpegCoding {
    bool progressive = false;  // libjpeg's standard script: ten scans, six for grey
    bool arithmetic = false;   // arithmetic coding, which needs a couple of hundred bytes at any size
    bool grey = false;         // one component instead of three
    int restartRows = 0;       // a restart marker after every so many rows of blocks; none when 0
};

/// A picture of flat black, the least data a camera sends for a picture, as libjpeg encodes it by
/// default (4:2:0, quality 75) with the changes in `how`.
std::vector<std::uint8_t> makeBlackJPEG(int width, int height, LibjpegCoding how = {});

/// The test pattern as libjpeg encodes it by default (4:2:0, quality 75) with the changes in `how`.
std::vector<std::uint8_t> makePatternJPEG(int width, int height, LibjpegCoding how = {});

}  // namespace qvsdk::test
