#pragma once

// A console reporter that also keeps each benchmark's time, the median of its repetitions when
// repeated (else its single run), for the ratios a benchmark prints after its runs.

#include <benchmark/benchmark.h>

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

} // namespace tkbench
