// One Particle Emitter with 100,000 and 1,000,000 living particles at 1280 x 720 offscreen, frames
// per second of whole frames, in the same run:
//  - ParticleEmitter: a composition of one emitter patch whose first frame births every particle
//                     (New Particle Min = Max = Max Particle/Sim = N, a life longer than the run),
//                     drawn as points about two pixels wide with a 16 x 16 texture, "Over" blending,
//                     a depth buffer; each later frame simulates and draws them all;
//  - HandWritten:     the hand-written Vulkan program doing the same work on records born the same
//                     way and split into the same batches (TKBenchHandParticles.h).
// Each runs twice: every frame waited for before the next, and up to three frames in flight. The
// frames of the birth are not timed.
#include "TKBenchHandParticles.h"
#include "TKBenchPlayer.h"

#include "Patches/Particles/TKPatchParticleEmitter.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKMetalImage.h"
#include "TKPatchRoot.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

using namespace tkbench;
using P = TKPatchParticleEmitter;

std::shared_ptr<TKComposition> particleComposition(int64_t count)
{
    static std::map<int64_t, std::shared_ptr<TKComposition>> made;
    std::shared_ptr<TKComposition>& composition = made[count];
    if (composition)
        return composition;
    TKComposerCore::shared();
    const ParticleEmitterParameters p = particleParameters(count);
    auto emitter = std::make_shared<P>();
    emitter->generatePorts();
    const auto set = [&](const QString& key, TKValue value) { emitter->setValueForInputKey(std::move(value), key); };
    set(P::NewParticleCountMinInputPortKey, p.newParticleCountMin);
    set(P::NewParticleCountMaxInputPortKey, p.newParticleCountMax);
    set(P::MaxLivingParticlesInputPortKey, count);
    set(P::ParticleLifeInputPortKey, double(p.particleLife));
    set(P::WidthEmitterInputPortKey, double(p.emitterSize.x));
    set(P::HeightEmitterInputPortKey, double(p.emitterSize.y));
    set(P::ParticleSizeMinInputPortKey, double(p.particleSizeMin));
    set(P::ParticleSizeMaxInputPortKey, double(p.particleSizeMax));
    set(P::ColorInputPortKey, TKColor(p.color.x, p.color.y, p.color.z, p.color.w));
    set(P::XVelocityMinInputPortKey, double(p.velocityMinX));
    set(P::XVelocityMaxInputPortKey, double(p.velocityMaxX));
    set(P::YVelocityMinInputPortKey, double(p.velocityMinY));
    set(P::YVelocityMaxInputPortKey, double(p.velocityMaxY));
    set(P::BlendingInputPortKey, int64_t(1)); // "Over"
    set(P::ImageInputPortKey, TKValue(TKMetalImage::fromImage(checkerImage())));
    composition = TKComposition::make();
    composition->rootPatch()->addSubnode(emitter);
    return composition;
}

void BM_ParticleEmitter(benchmark::State& state)
{
    playFrames(state, particleComposition(state.range(0)));
}

void BM_HandWritten(benchmark::State& state)
{
    HandParticles* program = handParticles();
    if (!program) {
        state.SkipWithError("hand-written program unavailable");
        return;
    }
    if (!program->birth(state.range(0))) {
        state.SkipWithError("birth failed");
        return;
    }
    const bool waited = state.range(1) == 0;
    for (auto _ : state)
        if (!(waited ? program->frame() : program->framePipelined())) {
            state.SkipWithError("frame failed");
            return;
        }
    if (!program->drain()) {
        state.SkipWithError("frame failed");
        return;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// Arguments: the number of living particles, and 0 for frames waited for one by one or 1 for up
// to three frames in flight.
#define PARTICLE_RUNS(name)                                                                                            \
    BENCHMARK(name)                                                                                                    \
        ->ArgNames({"particles", "in_flight"})                                                                         \
        ->ArgsProduct({{100000, 1000000}, {0, 1}})                                                                     \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->UseRealTime()
PARTICLE_RUNS(BM_ParticleEmitter);
PARTICLE_RUNS(BM_HandWritten);

BENCHMARK_MAIN();
