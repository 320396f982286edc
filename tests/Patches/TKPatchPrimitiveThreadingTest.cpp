// Slice and stack counts changed on the main thread while frames are evaluated and drawn on other
// threads (the ThreadSanitizer run checks that nothing races).

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchCone.h"
#include "Patches/Geometry/TKPatchSphere.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tkpatchtest;

namespace {

class TKPatchPrimitiveThreadingTest : public TKPatchRenderTest {};

} // namespace

TEST_F(TKPatchPrimitiveThreadingTest, CountsChangeWhileFramesPlay)
{
    auto sphere = makePatch<TKPatchSphere>();
    auto cone = makePatch<TKPatchCone>();
    cone->setValueForInputKey(0.5, TKPatchPrimitive::XPositionInputPortKey);
    auto renderer = TKRenderer::make(makeComposition({sphere, cone}));
    makeLayer(32, 32);

    // Frames evaluated on a thread of their own, two in flight.
    constexpr int kFrames = 60;
    constexpr int kFramesInFlight = 2;
    std::mutex mutex;
    std::condition_variable condition;
    int completed = 0;
    int failed = 0;
    std::atomic<int> started{0};
    std::thread frames([&] {
        for (int frame = 0; frame < kFrames; ++frame) {
            {
                std::unique_lock lock(mutex);
                condition.wait(lock, [&] { return frame - completed < kFramesInFlight; });
            }
            renderer->render(frame / 60.0, makeFrameArguments(), [&](bool successful) {
                std::lock_guard lock(mutex);
                ++completed;
                failed += successful ? 0 : 1;
                condition.notify_all();
            });
            started.store(frame + 1);
        }
    });

    // What the inspector does, once per frame started, and what it reads back.
    int seen = 0;
    while (seen < kFrames) {
        const int now = started.load();
        if (now == seen) {
            std::this_thread::yield();
            continue;
        }
        seen = now;
        sphere->setNumberOfSlices(3 + seen % 7);
        sphere->setNumberOfStacks(2 + seen % 5);
        cone->setNumberOfStacks(1 + seen % 3);
        EXPECT_EQ(sphere->numberOfSlices(), 3 + seen % 7);
        if (const auto mesh = sphere->mesh()) {
            EXPECT_GE(mesh->slices, 3);
        }
    }
    frames.join();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(condition.wait_for(lock, std::chrono::seconds(60), [&] { return completed == kFrames; }));
        EXPECT_EQ(failed, 0);
    }

    // The frame after the last change draws the last counts.
    sphere->setNumberOfSlices(5);
    sphere->setNumberOfStacks(3);
    renderFrame(renderer, 10);
    ASSERT_TRUE(sphere->mesh());
    EXPECT_EQ(sphere->mesh()->slices, 5);
    EXPECT_EQ(sphere->mesh()->stacks, 3);
    EXPECT_EQ(sphere->mesh()->vertexCount, 6u * 4u);
}
