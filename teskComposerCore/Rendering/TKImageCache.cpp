/*
 * Keeps images under string keys with the time of their last use and drops those left untouched
 * past the age limit. A skim with memory figures first sets the active flag, which cache() and
 * image() test before they touch the dictionary, and then erases the old entries. The flag starts
 * false, so nothing is stored until such a skim has turned it on.
 */
#include "TKImageCache.h"

#include "TKLog.h"

#include <algorithm>

#include "GPU/DelayedSweep.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"

TKImageCache& TKImageCache::shared()
{
    // Kept for the life of the process (never destroyed, so no exit-time ordering issues).
    static TKImageCache* instance = new TKImageCache;
    return *instance;
}

TKImageCache::TKImageCache(Clock clock)
    : m_clock(std::move(clock))
{
    // With an injected clock m_sweeper stays null, which is why cache() tests it.
    if (!m_clock)
        m_sweeper = std::make_unique<gpu::DelayedSweep>([this] { return sweep(); });
}

// Defined here because the unique_ptr needs the complete gpu::DelayedSweep to delete it, and the
// header only declares that class.
TKImageCache::~TKImageCache() = default;

std::optional<double> TKImageCache::sweep()
{
    // Passing no figures leaves the active flag as it is. This call takes and releases m_mutex
    // itself, so it must come before the lock below.
    skimCacheWithMemoryUsage(std::nullopt);
    const double time = now();
    std::lock_guard lock(m_mutex);
    return TKClock::untilFirstExpiry(m_imageDictionary, time);
}

double TKImageCache::now() const
{
    return TKClock::now(m_clock);
}

void TKImageCache::cache(const TKMetalImagePtr& image, const QString& hash)
{
    if (!image || !m_cacheActive.load())
        return;
    // The clock is read before locking, so an injected clock function does not run while the mutex
    // is held.
    const double time = now();
    {
        std::lock_guard lock(m_mutex);
        m_imageDictionary.insert(hash, ImageCache{time, image});
    }
    if (m_sweeper)
        m_sweeper->requestIn(minTimeIntervalBeforeDeletion);
}

TKMetalImagePtr TKImageCache::image(const QString& hash)
{
    if (!m_cacheActive.load())
        return nullptr;
    const double time = now();
    std::lock_guard lock(m_mutex);
    auto it = m_imageDictionary.find(hash);
    if (it == m_imageDictionary.end())
        return nullptr;
    it->time = time;
    return it->image;
}

void TKImageCache::updateCacheActive(const TKDeviceMemoryUsage& usage)
{
    uint64_t recommended = m_recommendedMaxSizeByGPU.load();
    // The first non-zero figure is kept for the life of the cache. While it is zero, each call
    // tries again.
    if (recommended == 0) {
        recommended = usage.recommendedMaxWorkingSetSize;
        m_recommendedMaxSizeByGPU.store(recommended);
    }
    // Active while at most half of the working set is allocated (the integer quotient is at least
    // 2). A device that reports nothing allocated has room.
    const uint64_t allocated = usage.currentAllocatedSize;
    // With 8 GB recommended, 4 GB allocated gives 8 / 4 = 2 and stays active, while 5 GB gives 1
    // and switches off. The zero test comes first to avoid dividing by zero.
    m_cacheActive.store(allocated == 0 || recommended / allocated > 1);
}

void TKImageCache::skimCache(const gpu::DevicePtr& device)
{
    if (!device) {
        skimCacheWithMemoryUsage(std::nullopt);
        return;
    }
    TKDeviceMemoryUsage usage;
    usage.currentAllocatedSize = device->currentAllocatedSize();
    // Read only while the stored figure is missing.
    if (m_recommendedMaxSizeByGPU.load() == 0)
        usage.recommendedMaxWorkingSetSize = device->recommendedMaxWorkingSetSize();
    skimCacheWithMemoryUsage(usage);
}

void TKImageCache::skimCacheWithMemoryUsage(std::optional<TKDeviceMemoryUsage> usage)
{
    if (usage)
        updateCacheActive(*usage);
    const double time = now();
    std::lock_guard lock(m_mutex);
    for (auto it = m_imageDictionary.begin(); it != m_imageDictionary.end();) {
        // An entry stamped at or after the skim's time is never old.
        if (time > it->time && time - it->time > minTimeIntervalBeforeDeletion)
            it = m_imageDictionary.erase(it);
        else
            ++it;
    }
}

int64_t TKImageCache::imageDictionarySize() const
{
    int64_t size = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const ImageCache& entry : m_imageDictionary) {
            if (!entry.image)
                continue;
            // Widened before multiplying, so large textures do not overflow 32 bits: 1920 x 1080
            // counts 8,294,400.
            if (const gpu::TexturePtr texture = entry.image->metalTexture())
                size += int64_t(texture->width()) * 4 * int64_t(texture->height());
        }
    }
    TKPrintLine(QStringLiteral("total Size: ") + QString::number(size));
    return size;
}
