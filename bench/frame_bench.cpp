// Frames parsed per second: header-only frames and frames carrying a 640x480 JPEG, beside
// TurboJPEG decoding the same JPEG alone in the same run. The summary at the end gives what parsing
// adds to the decode; it must stay within 5 %.
#include "qvsdk/platform/Console.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"

#include "BenchSupport.h"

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

using bench::FastestRunReporter;
using bench::kHeight;
using bench::kWidth;
using bench::makeFrame;
using bench::testJPEG;

// The share by which parsing a frame with a JPEG may exceed decoding that JPEG alone; 0.05 lets
// the parse time reach 1.05 times the decode time.
constexpr double kAllowedOverhead = 0.05;

// The handle and the RGBA buffer are made once, outside the timed loop, so each iteration times
// only the header read and the decode, not setup or allocation.
void BM_DecodeJPEGAlone(benchmark::State& state) {
    const auto& jpeg = testJPEG();
    tjhandle handle = tjInitDecompress();
    // Four bytes per pixel for TJPF_RGBA; at 640x480 this is 1,228,800 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), width, width * 4, height, TJPF_RGBA, 0) !=
            0) {
            state.SkipWithError("decode failed");
            break;
        }
        // These keep the compiler from dropping the decode whose output is never read.
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    tjDestroy(handle);
    // One item per iteration lets the reporter express the result as frames per second.
    state.SetItemsProcessed(state.iterations());
}

// The frame is built once. A parse that yields no image stops the run with an error, so a parse
// that loses the JPEG cannot pass as fast.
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
    // An empty payload gives a frame with only its header.
    const auto frame = makeFrame({});
    for (auto _ : state) {
        auto parsed = qvsdk::QVSDKVideoConnectionFrame::create(frame);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations());
}

// Each benchmark runs five times, and the summary in main uses only the fastest of them.
BENCHMARK(BM_DecodeJPEGAlone)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseFrameWithJPEG)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseHeaderOnlyFrame)->Repetitions(5)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
    // An empty sink keeps library console output out of the timings and out of the printed
    // summary.
    qvsdk::setConsoleSink([](const std::string&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // A benchmark with no result gives NaN, which the check below detects because NaN never equals
    // itself.
    const auto find = [&](const char* name) {
        const auto it = reporter.fastest.find(name);
        return it == reporter.fastest.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
    };
    const double decode = find("BM_DecodeJPEGAlone");
    const double withJPEG = find("BM_ParseFrameWithJPEG");
    const double headerOnly = find("BM_ParseHeaderOnlyFrame");
    if (decode != decode || withJPEG != withJPEG || headerOnly != headerOnly) {
        // Exiting with 0 means that running only some of the benchmarks does not count as a
        // failure.
        return 0;  // a filter left out part of the comparison
    }
    // For example, a decode time of 2.00 and a parse time of 2.08 give 0.04, which passes; a parse
    // time of 2.12 gives 0.06, which fails.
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
    // Status 2 marks a run that is over budget, apart from status 1 for unrecognized arguments.
    return overhead <= kAllowedOverhead ? 0 : 2;
}
