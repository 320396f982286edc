#include "TKImageCache.h"

#include "TKLog.h"
#include "TKRenderingGPUTest.h"

#include "GPU/TextureDescriptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

class TKImageCacheGPUTest : public TKRenderingGPUTest {};

namespace {

constexpr double kLimit = TKImageCache::minTimeIntervalBeforeDeletion;
constexpr uint64_t kWorkingSet = 1'000'000'000;

struct Fixture {
    double time = 0;
    TKImageCache cache{[this] { return time; }};

    // A skim with half the working set allocated: the cache is active afterwards.
    void activate() { cache.skimCacheWithMemoryUsage(TKDeviceMemoryUsage{kWorkingSet / 2, kWorkingSet}); }
};

TKMetalImagePtr newImage() { return std::make_shared<TKMetalImage>(4, 4); }

} // namespace

TEST(TKImageCache, AgeLimitIsAboutTwoPointSevenSeconds)
{
    EXPECT_NEAR(kLimit, 2.667, 0.001);
}

TEST(TKImageCache, InactiveUntilASkimWithADevice)
{
    Fixture f;
    auto image = newImage();
    EXPECT_FALSE(f.cache.cacheActive());
    f.cache.cache(image, "a");
    EXPECT_FALSE(f.cache.image("a"));
    f.cache.skimCacheWithMemoryUsage(std::nullopt); // no device: the flag stays
    EXPECT_FALSE(f.cache.cacheActive());
    f.activate();
    EXPECT_TRUE(f.cache.cacheActive());
    EXPECT_FALSE(f.cache.image("a")); // the earlier store was not made
    f.cache.cache(image, "a");
    EXPECT_EQ(f.cache.image("a"), image);
    f.cache.cache(nullptr, "a"); // no image: nothing changes
    EXPECT_EQ(f.cache.image("a"), image);
}

// Active exactly when the recommended working set divided by the allocated bytes (as integers) is
// at least 2; a device reporting nothing allocated has room.
TEST(TKImageCache, ActivityFollowsAllocatedMemory)
{
    struct Case {
        uint64_t allocated;
        bool active;
    };
    const Case cases[] = {
        {500'000'000, true},
        {500'000'001, false},
        {1'000'000'000, false},
        {2'000'000'000, false},
        {1, true},
        {0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allocated);
        Fixture f;
        f.cache.skimCacheWithMemoryUsage(TKDeviceMemoryUsage{c.allocated, kWorkingSet});
        EXPECT_EQ(f.cache.cacheActive(), c.active);
    }
}

// The recommended size is read once: later skims divide their allocated size into the first one.
TEST(TKImageCache, RecommendedSizeReadOnce)
{
    Fixture f;
    f.cache.skimCacheWithMemoryUsage(TKDeviceMemoryUsage{100, kWorkingSet});
    EXPECT_TRUE(f.cache.cacheActive());
    f.cache.skimCacheWithMemoryUsage(TKDeviceMemoryUsage{400'000'000, 100'000'000'000});
    EXPECT_TRUE(f.cache.cacheActive());
    f.cache.skimCacheWithMemoryUsage(TKDeviceMemoryUsage{600'000'000, 100'000'000'000});
    EXPECT_FALSE(f.cache.cacheActive());
}

// Entries older than the limit at a skim are dropped; stores and lookups re-stamp them.
TEST(TKImageCache, AgeingAndEviction)
{
    Fixture f;
    f.activate();
    auto kept = newImage();
    auto dropped = newImage();
    auto found = newImage();
    f.time = 0;
    f.cache.cache(kept, "kept");
    f.cache.cache(found, "found");
    f.time = -0.001;
    f.cache.cache(dropped, "dropped");

    f.time = kLimit - 0.5;
    EXPECT_EQ(f.cache.image("found"), found);

    f.time = kLimit; // exactly the limit after "kept" was stored
    f.cache.skimCacheWithMemoryUsage(TKDeviceMemoryUsage{0, kWorkingSet});
    EXPECT_EQ(f.cache.image("kept"), kept);
    EXPECT_FALSE(f.cache.image("dropped"));

    // "kept" was re-stamped by the lookup just above, "found" half a second before.
    f.time = 2 * kLimit - 0.5 + 0.001;
    f.cache.skimCacheWithMemoryUsage(std::nullopt);
    EXPECT_EQ(f.cache.image("kept"), kept);
    EXPECT_FALSE(f.cache.image("found"));
}

// Storing under a key that has an entry replaces the image and its stamp.
TEST(TKImageCache, StoreReplacesEntryAndStamp)
{
    Fixture f;
    f.activate();
    auto first = newImage();
    auto second = newImage();
    f.time = 0;
    f.cache.cache(first, "k");
    f.time = 1;
    f.cache.cache(second, "k");
    f.time = kLimit + 0.5; // the first stamp would be too old
    f.cache.skimCacheWithMemoryUsage(std::nullopt);
    EXPECT_EQ(f.cache.image("k"), second);
}

// An entry past the limit is still found until a skim removes it; an entry stamped after the
// skim's time (a clock that stepped back) is not old.
TEST(TKImageCache, LookupDoesNotTestAge)
{
    Fixture f;
    f.activate();
    auto image = newImage();
    f.time = 50;
    f.cache.cache(image, "k");
    f.time = 50 + 10 * kLimit;
    EXPECT_EQ(f.cache.image("k"), image);
    f.time = 10;
    f.cache.skimCacheWithMemoryUsage(std::nullopt);
    f.time = 50 + 10 * kLimit;
    EXPECT_EQ(f.cache.image("k"), image);
}

// While inactive, entries are hidden from lookups but kept, and skims still age them out.
TEST(TKImageCache, InactiveHidesButStillAges)
{
    Fixture f;
    f.activate();
    auto young = newImage();
    auto old = newImage();
    f.time = 0;
    f.cache.cache(old, "old");
    f.time = 2;
    f.cache.cache(young, "young");
    f.cache.skimCacheWithMemoryUsage(TKDeviceMemoryUsage{kWorkingSet, kWorkingSet});
    EXPECT_FALSE(f.cache.cacheActive());
    EXPECT_FALSE(f.cache.image("young"));
    EXPECT_FALSE(f.cache.image("old"));
    f.time = kLimit + 1;
    f.cache.skimCacheWithMemoryUsage(std::nullopt);
    f.activate();
    EXPECT_EQ(f.cache.image("young"), young);
    EXPECT_FALSE(f.cache.image("old"));
}

// Concurrent stores, lookups and skims keep every entry whole.
TEST(TKImageCache, SharedAcrossThreads)
{
    TKImageCache cache;
    cache.skimCacheWithMemoryUsage(TKDeviceMemoryUsage{0, kWorkingSet});
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const QString key = QString::number(t) + QLatin1Char('-') + QString::number(i % 20);
                auto image = std::make_shared<TKMetalImage>(t, i);
                cache.cache(image, key);
                auto back = cache.image(key);
                if (back && back->width() != t)
                    ++mismatches;
                if (i % 50 == 0)
                    cache.skimCacheWithMemoryUsage(std::nullopt);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// With a real device: the skim reads its memory figures, and the size report counts textures.
TEST_F(TKImageCacheGPUTest, ImageCacheWithADevice)
{
    TKImageCache cache;
    cache.skimCache(device);
    EXPECT_EQ(cache.cacheActive(),
              device->currentAllocatedSize() == 0 ||
                  device->recommendedMaxWorkingSetSize() / device->currentAllocatedSize() > 1);
    cache.skimCacheWithMemoryUsage(TKDeviceMemoryUsage{0, 1});
    ASSERT_TRUE(cache.cacheActive());

    auto texture = device->newTexture(gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, 8, 2, false));
    ASSERT_TRUE(texture) << texture.error();
    cache.cache(TKMetalImage::fromTexture(texture.value()), "texture");
    cache.cache(std::make_shared<TKMetalImage>(100, 100), "no texture");
    TKPrintCapture capture;
    EXPECT_EQ(cache.imageDictionarySize(), 8 * 4 * 2);
    EXPECT_EQ(capture.lines(), QStringList({"total Size: 64"}));
}

TEST(TKImageCache, SharedInstance)
{
    EXPECT_EQ(&TKImageCache::shared(), &TKImageCache::shared());
}
