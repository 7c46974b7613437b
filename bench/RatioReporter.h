#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
            if (run.run_type == Run::RT_Iteration && run.error_occurred) {
                failures_.push_back(run.run_name.str() + ": " + run.error_message);
            }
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

    /// Prints the ratio as above with its goal beside it ("at least 0.80"), or that it was not
    /// measured when a side has no run.
    void printRatio(const char* label, const std::string& measured, const std::string& baseline,
                    const char* goal) const {
        const auto m = median(measured);
        const auto b = median(baseline);
        if (m < 0 || b <= 0) {
            std::printf("%-64s %6s   (goal: %s)\n", label, "-", goal);
            return;
        }
        std::printf("%-64s %6.2f   (goal: %s)\n", label, m / b, goal);
    }

    /// The runs that failed, each as its name and error.
    const std::vector<std::string>& failures() const { return failures_; }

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
    std::vector<std::string> failures_;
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

/// The body of a bench program's main() whose benchmarks run in rounds: `registerRound` registers
/// each benchmark once, a measured side next to its baseline, and is called once per round, so the
/// runs go library, bare, library, bare... and a change in the machine's load falls on both sides of
/// a ratio alike; a ratio uses the median times of the rounds. `--rounds=N` or the environment's
/// QVSDK_BENCH_ROUNDS sets the number of rounds (`rounds` without either). A ratio never makes the
/// program fail, whatever its goal: the exit status is 1 only when a benchmark failed (an upload
/// refused, a frame lost), after the failures are listed.
inline int runRoundsWithRatios(int argc, char** argv, int rounds, const std::function<void()>& registerRound,
                               const std::function<void(const RatioReporter&)>& printRatios) {
    if (const char* text = std::getenv("QVSDK_BENCH_ROUNDS")) {
        rounds = std::atoi(text);
    }
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::atoi(argv[i] + 9);
        } else {
            arguments.push_back(argv[i]);
        }
    }
    if (rounds < 1) {
        std::fprintf(stderr, "the number of rounds must be at least 1\n");
        return 1;
    }
    argc = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&argc, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(argc, arguments.data())) {
        return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        registerRound();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmedians of %d rounds\n", rounds);
    printRatios(reporter);
    benchmark::Shutdown();
    for (const auto& failure : reporter.failures()) {
        std::printf("FAILED %s\n", failure.c_str());
    }
    return reporter.failures().empty() ? 0 : 1;
}
