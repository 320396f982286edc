#pragma once

// A console reporter that also keeps each benchmark's time, the median of its repetitions when
// repeated (else its single run), for the ratios a benchmark prints after its runs.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tkbench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Real time per iteration, in the benchmarks' units, by function name.
    std::map<std::string, double> times;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Initializes Google Benchmark for interleaved repetitions (seven, in random order) unless the
// arguments choose: runs in a fixed order favour the later. False when an argument is unknown.
inline bool initializeInterleaved(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    const auto given = [&](const char* option) {
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], option, std::strlen(option)) == 0)
                return true;
        }
        return false;
    };
    static char repetitions[] = "--benchmark_repetitions=7";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    if (!given("--benchmark_repetitions"))
        arguments.push_back(repetitions);
    if (!given("--benchmark_enable_random_interleaving"))
        arguments.push_back(interleaving);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    return !benchmark::ReportUnrecognizedArguments(count, arguments.data());
}

} // namespace tkbench
