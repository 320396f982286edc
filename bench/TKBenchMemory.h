#pragma once

// The memory a piece of work takes, measured in a child process so that the benchmark's own heap
// plays no part: the heap the work's result keeps, and the peak growth of the resident size
// while it runs.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace tkbench {

// The patches below a container, at every depth (the container itself not counted).
template <typename PatchPtr>
size_t countPatches(const PatchPtr& container)
{
    size_t patches = 0;
    std::vector<PatchPtr> pending{container};
    while (!pending.empty()) {
        const PatchPtr patch = pending.back();
        pending.pop_back();
        patches += patch->subnodes().size();
        pending.insert(pending.end(), patch->subnodes().begin(), patch->subnodes().end());
    }
    return patches;
}

// A "VmRSS:" or "VmHWM:" figure of /proc/self/status, in KiB.
inline long statusKiB(const char* field)
{
    long value = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, field, length) == 0) {
                value = std::strtol(line + length, nullptr, 10);
                break;
            }
        }
        std::fclose(status);
    }
    return value;
}

inline size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct MemoryUse {
    double keptMiB = 0;     // heap still held once the work returned (its result alive)
    double peakGrowthMiB = 0; // the most the resident size grew while it ran
};

// Runs work in a child process (the peak is reset first); report gets the figures there, with
// the work's result still alive, and prints them.
template <typename Work, typename Report>
void measureInChild(Work work, Report report)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        malloc_trim(0); // free heap pages go back to the system, so that new use shows in the resident size
        if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear); // resets the peak resident size
            std::fclose(clear);
        }
        const long residentBefore = statusKiB("VmRSS:");
        const size_t heapBefore = heapInUse();
        auto result = work();
        MemoryUse use;
        use.keptMiB = double(heapInUse() - heapBefore) / 1048576.0;
        use.peakGrowthMiB = double(statusKiB("VmHWM:") - residentBefore) / 1024.0;
        report(result, use);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace tkbench
