#pragma once

// What the benchmarks share: a camera-like 640x480 test JPEG, received frames built around a
// payload, and a reporter that keeps the fastest repetition of each benchmark.

#include "qvsdk/video/detail/QVSDKBinaryUtils.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;

inline void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A camera-like picture of `width` x `height`: smooth gradients with sensor noise, encoded 4:2:0 at
// quality 80.
inline std::vector<std::uint8_t> cameraJPEG(int width, int height) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise(random), 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + noise(random), 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(((x / 40 + y / 40) % 2) * 160 + noise(random), 0, 255));
            p[3] = 255;
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* data = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, rgba.data(), width, width * 4, height, TJPF_RGBA, &data, &size, TJSAMP_420, 80, 0) != 0) {
        throw std::runtime_error("cannot encode the test picture");
    }
    std::vector<std::uint8_t> result(data, data + size);
    tjFree(data);
    tjDestroy(handle);
    return result;
}

// The 640x480 camera-like picture.
inline const std::vector<std::uint8_t>& testJPEG() {
    static const std::vector<std::uint8_t> jpeg = cameraJPEG(kWidth, kHeight);
    return jpeg;
}

// A received frame with a size block and both event blocks, then `payload`.
inline std::vector<std::uint8_t> makeFrame(const std::vector<std::uint8_t>& payload) {
    const auto id = qvsdk::frameBytesForVideoID("00112233-4455-6677-8899-AABBCCDDEEFF");
    std::vector<std::uint8_t> frame(id->begin(), id->end());
    appendLittleEndian(frame, 1700000000123, 8);
    appendLittleEndian(frame, 42, 4);
    appendLittleEndian(frame, payload.size(), 4);
    appendLittleEndian(frame, 36 + 48 + 8 + 8, 2);
    appendLittleEndian(frame, 0x0007, 2);
    for (std::uint32_t value : {1920u, 1080u, 0u, 0u, 1920u, 1080u, 640u, 480u, 1u}) {
        appendLittleEndian(frame, value, 4);
    }
    frame.resize(36 + 48, 0);
    appendLittleEndian(frame, 1, 4);
    appendLittleEndian(frame, 1, 4);
    appendLittleEndian(frame, 0, 4);
    appendLittleEndian(frame, 0, 4);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Keeps the fastest repetition of each benchmark, in seconds per frame, beside the usual output.
class FastestRunReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
                continue;
            }
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            auto [entry, inserted] = fastest.try_emplace(run.run_name.function_name, seconds);
            if (!inserted) {
                entry->second = std::min(entry->second, seconds);
            }
        }
    }
    std::map<std::string, double> fastest;
};

}  // namespace bench
