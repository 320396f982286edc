#pragma once

// The peak of the process's resident memory, for tests that bound what a piece of work takes.

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tktest {

// How much the peak of resident memory grows while the work runs; none where the peak cannot be
// reset.
inline std::optional<int64_t> peakMemoryGrowth(const std::function<void()>& work)
{
    const auto peak = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return int64_t(std::stoll(line.substr(6))) * 1024;
        return int64_t(-1);
    };
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5" << std::flush;
    const int64_t before = peak();
    work();
    if (!reset || before < 0)
        return std::nullopt;
    return peak() - before;
}

} // namespace tktest
