/*
 * Raises glibc's mmap and trim thresholds once per process, unless the environment already tunes
 * malloc; with other C libraries it does nothing.
 */
#include "GPU/HeapRetention.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace gpu {

void keepFreedHeapMapped()
{
#ifdef __GLIBC__
    static std::once_flag applied;
    std::call_once(applied, [] {
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        if ((tunables && std::strstr(tunables, "glibc.malloc.")) || std::getenv("MALLOC_TRIM_THRESHOLD_") ||
            std::getenv("MALLOC_MMAP_THRESHOLD_"))
            return;
        // Setting either threshold stops glibc from adjusting both by itself.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    });
#endif
}

} // namespace gpu
