// Frames parsed per second: header-only frames and frames carrying a 640x480 JPEG, beside
// TurboJPEG decoding the same JPEG alone in the same run. The summary at the end gives what parsing
// adds to the decode; it must stay within 5 %.
#include "qvsdk/platform/Console.h"
#include "qvsdk/video/QVSDKBinaryUtils.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kAllowedOverhead = 0.05;

void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A camera-like picture: smooth gradients with sensor noise, encoded 4:2:0 at quality 80.
const std::vector<std::uint8_t>& testJPEG() {
    static const std::vector<std::uint8_t> jpeg = [] {
        std::mt19937 random(1);
        std::uniform_int_distribution<int> noise(-12, 12);
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
                p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / kWidth + noise(random), 0, 255));
                p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / kHeight + noise(random), 0, 255));
                p[2] = static_cast<std::uint8_t>(std::clamp(((x / 40 + y / 40) % 2) * 160 + noise(random), 0, 255));
                p[3] = 255;
            }
        }
        tjhandle handle = tjInitCompress();
        unsigned char* data = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, rgba.data(), kWidth, kWidth * 4, kHeight, TJPF_RGBA, &data, &size, TJSAMP_420, 80,
                        0) != 0) {
            throw std::runtime_error("cannot encode the test picture");
        }
        std::vector<std::uint8_t> result(data, data + size);
        tjFree(data);
        tjDestroy(handle);
        return result;
    }();
    return jpeg;
}

// A received frame with a size block and both event blocks, then `payload`.
std::vector<std::uint8_t> makeFrame(const std::vector<std::uint8_t>& payload) {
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

void BM_DecodeJPEGAlone(benchmark::State& state) {
    const auto& jpeg = testJPEG();
    tjhandle handle = tjInitDecompress();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), width, width * 4, height, TJPF_RGBA, 0) !=
            0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    tjDestroy(handle);
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseFrameWithJPEG(benchmark::State& state) {
    const auto frame = makeFrame(testJPEG());
    for (auto _ : state) {
        auto parsed = qvsdk::QVSDKVideoConnectionFrame::create(frame);
        if (!parsed->image()) {
            state.SkipWithError("no image");
            break;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseHeaderOnlyFrame(benchmark::State& state) {
    const auto frame = makeFrame({});
    for (auto _ : state) {
        auto parsed = qvsdk::QVSDKVideoConnectionFrame::create(frame);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DecodeJPEGAlone)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseFrameWithJPEG)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseHeaderOnlyFrame)->Repetitions(5)->Unit(benchmark::kNanosecond);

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

}  // namespace

int main(int argc, char** argv) {
    qvsdk::setConsoleSink([](const std::string&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto find = [&](const char* name) {
        const auto it = reporter.fastest.find(name);
        return it == reporter.fastest.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
    };
    const double decode = find("BM_DecodeJPEGAlone");
    const double withJPEG = find("BM_ParseFrameWithJPEG");
    const double headerOnly = find("BM_ParseHeaderOnlyFrame");
    if (decode != decode || withJPEG != withJPEG || headerOnly != headerOnly) {
        return 0;  // a filter left out part of the comparison
    }
    const double overhead = withJPEG / decode - 1.0;
    std::printf("\nSummary (fastest of the repetitions, %dx%d JPEG of %zu bytes):\n", kWidth, kHeight,
                testJPEG().size());
    std::printf("  TurboJPEG decode alone      %10.0f frames/s\n", 1.0 / decode);
    std::printf("  frame with JPEG parsed      %10.0f frames/s  (%.3f x the decode time)\n", 1.0 / withJPEG,
                withJPEG / decode);
    std::printf("  header-only frame parsed    %10.0f frames/s  (%.4f %% of the decode time)\n", 1.0 / headerOnly,
                headerOnly / decode * 100.0);
    std::printf("  parsing adds %.2f %% to the decode (allowed: %.0f %%): %s\n", overhead * 100.0,
                kAllowedOverhead * 100.0, overhead <= kAllowedOverhead ? "ok" : "TOO SLOW");
    return overhead <= kAllowedOverhead ? 0 : 2;
}
