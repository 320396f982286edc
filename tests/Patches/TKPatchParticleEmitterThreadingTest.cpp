// The Particle Emitter while its ports change on another thread and several frames are in flight:
// the composition thread writes the emitter while the Metal thread births, simulates and draws.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Particles/TKPatchParticleEmitter.h"

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace tkpatchtest;

namespace {

using P = TKPatchParticleEmitter;

class TKPatchParticleEmitterThreadingTest : public TKPatchRenderTest {};

} // namespace

TEST_F(TKPatchParticleEmitterThreadingTest, PortsChangeWhileFramesAreInFlight)
{
    auto patch = makePatch<P>();
    patch->setValueForInputKey(0.0, P::EmissionIntervalInputPortKey);
    auto renderer = TKRenderer::make(makeComposition({patch}));

    std::atomic<bool> done{false};
    // The editor starts before the first frame and writes until done is set. The moduli have
    // different periods, so the combinations vary and the minimum count can exceed the maximum: i
    // = 9 gives a minimum of 5 and a maximum of 2.
    std::thread editor([&] {
        for (int i = 0; !done.load(); ++i) {
            const double v = double(i % 7);
            // Held over the six writes and released at the end of each pass, so another thread
            // that takes the graph lock sees the ports before or after a whole pass.
            TKPatch::GraphLock graph(*patch);
            patch->setValueForInputKey(int64_t(1 + i % 5), P::NewParticleCountMinInputPortKey);
            patch->setValueForInputKey(int64_t(2 + i % 9), P::NewParticleCountMaxInputPortKey);
            patch->setValueForInputKey(0.1 * v, P::XVelocityMaxInputPortKey);
            patch->setValueForInputKey(0.5 + v, P::ParticleLifeInputPortKey);
            patch->setValueForInputKey(int64_t(i % 3), P::BlendingInputPortKey);
            patch->setValueForInputKey(v, P::WidthEmitterInputPortKey);
        }
    });

    struct Completion {
        std::mutex mutex;
        std::condition_variable condition;
        int finished = 0;
    };
    // Shared with the completion handlers, which hold copies: one that runs after a timed-out wait
    // still finds the mutex alive when the test has returned.
    const auto completion = std::make_shared<Completion>();
    const int frames = 24;
    for (int frame = 0; frame < frames; ++frame) {
        {
            // Two frames in flight at most: the layer has a few drawables only.
            std::unique_lock lock(completion->mutex);
            // Frame 5 starts once 4 have finished, which leaves one older frame in flight beside
            // it.
            completion->condition.wait_for(lock, std::chrono::seconds(60),
                                           [&] { return frame - completion->finished < 2; });
        }
        renderer->render(frame / 60.0, makeFrameArguments(), [completion](bool) {
            std::lock_guard lock(completion->mutex);
            ++completion->finished;
            completion->condition.notify_all();
        });
    }
    {
        std::unique_lock lock(completion->mutex);
        // EXPECT rather than ASSERT: an early return would destroy the editor thread while it is
        // still joinable, which terminates the process.
        EXPECT_TRUE(completion->condition.wait_for(lock, std::chrono::seconds(120),
                                                   [&] { return completion->finished == frames; }));
    }
    done = true;
    editor.join();
    EXPECT_FALSE(patch->emitter()->firstGenerationPass());
}
