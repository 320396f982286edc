#pragma once

// Counting the threads of this process in tests.

#include "GPU/DelayedSweep.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>

namespace tktest {

// Threads of this process, but for the delayed sweeps of caches: a sweep's thread starts at its
// cache's first request (which a frame's completion may make after a count was read) and lives as
// long as its device or the process.
inline int threadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            char name[32] = {};
            const std::string commPath = std::string("/proc/self/task/") + entry->d_name + "/comm";
            if (FILE* comm = std::fopen(commPath.c_str(), "r")) {
                if (!std::fgets(name, sizeof name, comm))
                    name[0] = 0;
                std::fclose(comm);
            }
            if (std::string_view(name).substr(0, std::strlen(gpu::DelayedSweep::kThreadName)) != gpu::DelayedSweep::kThreadName)
                ++count;
        }
        closedir(dir);
    }
    return count;
}

} // namespace tktest
