// Settings that an inspector changes on the main thread while frames are evaluated and drawn on
// other threads (the ThreadSanitizer run checks that nothing races).

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchGradient.h"
#include "Patches/Geometry/TKPatchLine.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchMeshLoader.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tkpatchtest;

namespace {

class TKPatchSettingsThreadingTest : public TKPatchRenderTest {};

} // namespace

TEST_F(TKPatchSettingsThreadingTest, SettingsChangeEveryFrameWhileFramesAreInFlight)
{
    auto billboard = makePatch<TKPatchBillboard>();
    billboard->setValueForInputKey(TKValue(TKMetalImage::fromImage(solidImage(8, 8, Qt::red))),
                                   TKPatchBillboard::ImageInputPortKey);
    auto loader = makePatch<TKPatchMeshLoader>();
    loader->setMeshPath(modelFixture("cube.obj"));
    auto gradient = makePatch<TKPatchGradient>();
    auto line = makePatch<TKPatchLine>();
    auto renderer = TKRenderer::make(makeComposition({gradient, loader, billboard, line}));
    makeLayer(32, 32);

    // Frames evaluated on a thread of their own, two in flight.
    constexpr int kFrames = 90;
    constexpr int kFramesInFlight = 2;
    std::mutex mutex;
    std::condition_variable condition;
    int completed = 0;
    int failed = 0;
    std::atomic<int> started{0};
    std::thread frames([&] {
        for (int frame = 0; frame < kFrames; ++frame) {
            {
                // A drawable of the layer is free again once its frame completed.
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

    // What the inspectors do, once per frame started.
    const TKBillboardSizeMode modes[] = {TKBillboardSizeMode::realSize, TKBillboardSizeMode::customSize,
                                        TKBillboardSizeMode::autoWidth, TKBillboardSizeMode::autoHeight};
    int seen = 0;
    while (seen < kFrames) {
        const int now = started.load();
        if (now == seen) {
            std::this_thread::yield();
            continue;
        }
        seen = now;
        billboard->setSizeMode(modes[seen % 4]);
        loader->setMeshPath(modelFixture(seen % 2 ? "triangle.obj" : "cube.obj"));
        gradient->setColorCount(2 + seen % 4);
        line->setPixelRenderMode(seen % 2 ? PixelRenderMode::fixed : PixelRenderMode::dynamic);
        EXPECT_EQ(billboard->sizeMode(), modes[seen % 4]);
        EXPECT_EQ(gradient->colorCount(), 2 + seen % 4);
        EXPECT_FALSE(loader->meshPath().isEmpty());
    }
    frames.join();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(condition.wait_for(lock, std::chrono::seconds(60), [&] { return completed == kFrames; }));
    EXPECT_EQ(failed, 0);
}
