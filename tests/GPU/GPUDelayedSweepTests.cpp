// Sweeps that come by themselves: when they run, how a sweep asks for the next, and a texture
// pool that gives its waiting memory back with nothing rendering.
#include "GPUTestSupport.h"
#include "TKEventually.h"

#include "GPU/DelayedSweep.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TexturePool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using tktest::eventually;

// A sweep runs once its time has come and runs again when it asks to; an earlier request wins
// over a later one; the destructor ends a sweep that waits far ahead.
TEST(GPUDelayedSweepTest, SweepsWhenDueAndAsAsked)
{
    std::atomic<int> sweeps{0};
    {
        gpu::DelayedSweep sweep([&]() -> std::optional<double> {
            // The first asks for one more round; the second for none.
            return ++sweeps == 1 ? std::optional<double>(0.05) : std::nullopt;
        });
        EXPECT_EQ(sweeps.load(), 0) << "no thread before a request";
        const auto asked = std::chrono::steady_clock::now();
        sweep.requestIn(3600);
        sweep.requestIn(0.1); // earlier: wins
        ASSERT_TRUE(eventually([&] { return sweeps.load() == 2; }, 20s));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, 100ms);
        sweep.requestIn(3600);
    }
    EXPECT_EQ(sweeps.load(), 2);
}

class GPUTexturePoolSweepTest : public gputest::GPUTest {};

// With nothing rendering (no one calls skim), a released texture's memory waits about the pool's
// idle lifetime and is then given back.
TEST_F(GPUTexturePoolSweepTest, WaitingMemoryGoesWithNothingRendering)
{
    gpu::TexturePool& pool = device->texturePool();
    pool.clear();
    {
        auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, 256, 256, false);
        descriptor.usage = gpu::TextureUsageShaderRead;
        auto texture = device->newTexture(descriptor);
        ASSERT_TRUE(texture) << texture.error();
    }
    const auto released = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.pooledCount(), 1u);
    ASSERT_TRUE(eventually([&] { return pool.pooledCount() == 0; }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - released,
              std::chrono::duration<double>(gpu::TexturePool::kIdleLifetime * 0.9));
    EXPECT_EQ(pool.pooledSize(), 0u);
}
