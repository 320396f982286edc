#pragma once

#include "TKClock.h"
#include "TKMetalImage.h"

#include "GPU/Types.h"

namespace gpu {
class DelayedSweep;
}

#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Memory figures of a GPU, in bytes, as the image cache reads them.
struct TKDeviceMemoryUsage {
    uint64_t currentAllocatedSize = 0;
    uint64_t recommendedMaxWorkingSetSize = 0;
};

// One process-wide cache of image values under keys chosen by the storing patch (the text image
// patch keeps the images it draws under a key made of its inputs).
//
// The renderer skims it once per frame: entries not stored or found for longer than the age limit
// are dropped, and the cache switches itself off while more than half of the GPU's recommended
// working set is allocated (on again when it is not). While off nothing is stored and every lookup
// misses; skims still age the entries out. Without frames (nothing renders) a cache on the real
// clock skims itself, so that no entry outlives the age limit by much.
//
// Thread-safe: every store, lookup with its re-stamp and skim is one critical section.
class TKImageCache {
public:
    using Clock = TKClock::Function;
    // Entries untouched for longer than this are dropped by the next skim.
    static constexpr double minTimeIntervalBeforeDeletion = TKClock::kCacheEntryLifetime;

    static TKImageCache& shared();

    // The clock defaults to TKClock; tests inject their own (the cache then skims only when asked).
    explicit TKImageCache(Clock clock = {});
    ~TKImageCache();
    TKImageCache(const TKImageCache&) = delete;
    TKImageCache& operator=(const TKImageCache&) = delete;

    // Stores the image under the key, stamped now, replacing any entry of the key; nothing while
    // inactive or without an image.
    void cache(const TKMetalImagePtr& image, const QString& hash);
    // The image under the key, re-stamped now; none while inactive or when there is no entry. An
    // entry past the age limit that no skim has removed yet is still found.
    TKMetalImagePtr image(const QString& hash);
    // Once per frame with the frame's device: decides whether the cache is active (without a
    // device the flag stays), then drops the old entries.
    void skimCache(const gpu::DevicePtr& device);
    // The same with the memory figures given instead of read from a device.
    void skimCacheWithMemoryUsage(std::optional<TKDeviceMemoryUsage> usage);

    bool cacheActive() const { return m_cacheActive.load(); }
    // Sum of width x 4 x height over the entries' textures; also printed as "total Size: N".
    int64_t imageDictionarySize() const;

private:
    struct ImageCache {
        double time = 0;
        TKMetalImagePtr image;
    };

    void updateCacheActive(const TKDeviceMemoryUsage& usage);
    double now() const;
    // The skim of the cache's own: old entries go; when the next is due.
    std::optional<double> sweep();

    Clock m_clock;
    mutable std::mutex m_mutex;
    QHash<QString, ImageCache> m_imageDictionary;
    std::atomic<bool> m_cacheActive{false};
    // Read from the first device only; 0 means not read yet.
    std::atomic<uint64_t> m_recommendedMaxSizeByGPU{0};
    // Last, so that it stops before the entries go.
    std::unique_ptr<gpu::DelayedSweep> m_sweeper;
};
