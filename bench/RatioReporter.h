#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

/// The console report, keeping each benchmark's time per iteration for the ratios. With repetitions
/// (best interleaved, --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true, so that
/// a change in the machine's load falls on both sides of a ratio) a ratio uses the median times.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.str()].push_back(run.GetAdjustedRealTime());
                seconds_[run.run_name.str()].push_back(run.real_accumulated_time /
                                                       static_cast<double>(std::max<std::int64_t>(run.iterations, 1)));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// Prints the time per iteration of `measured` divided by that of `baseline`.
    void printRatio(const char* label, const std::string& measured, const std::string& baseline) const {
        const auto m = median(measured);
        const auto b = median(baseline);
        if (m < 0 || b <= 0) {
            return;
        }
        std::printf("%-64s %6.2f\n", label, m / b);
    }

    /// The median real time of one iteration of a benchmark in seconds, or -1 without any run.
    double medianSeconds(const std::string& name) const { return median(seconds_, name); }

private:
    /// The median time of a benchmark's runs, or -1 without any.
    double median(const std::string& name) const { return median(times_, name); }
    static double median(const std::map<std::string, std::vector<double>>& runs, const std::string& name) {
        const auto found = runs.find(name);
        if (found == runs.end() || found->second.empty()) {
            return -1;
        }
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        const std::size_t middle = times.size() / 2;
        return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    }

    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, std::vector<double>> seconds_;
};

/// The body of a bench program's main(): runs the benchmarks the command line chose with a
/// `RatioReporter`, then lets `printRatios` print the ratios from it.
inline int runBenchmarksWithRatios(int argc, char** argv,
                                   const std::function<void(const RatioReporter&)>& printRatios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
