#include "support/TestJPEG.h"

#include <turbojpeg.h>

#include <stdexcept>

namespace qvsdk::test {

std::vector<std::uint8_t> testPatternRGBA(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            pixel[0] = static_cast<std::uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
            pixel[1] = static_cast<std::uint8_t>(height > 1 ? y * 255 / (height - 1) : 0);
            pixel[2] = 64;
            pixel[3] = 255;
        }
    }
    return rgba;
}

std::vector<std::uint8_t> makeTestJPEG(int width, int height) {
    const std::vector<std::uint8_t> rgba = testPatternRGBA(width, height);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result =
        tjCompress2(handle, rgba.data(), width, width * 4, height, TJPF_RGBA, &jpeg, &size, TJSAMP_444, 95, 0);
    std::vector<std::uint8_t> data;
    if (result == 0) {
        data.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    tjDestroy(handle);
    if (data.empty()) {
        throw std::runtime_error("TurboJPEG could not encode the test pattern");
    }
    return data;
}

}  // namespace qvsdk::test
