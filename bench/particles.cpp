// One Particle Emitter with 100,000 and 1,000,000 living particles at 1280 x 720 offscreen, frames
// per second of whole frames, in the same run:
//  - ParticleEmitter: a composition of one emitter patch whose set-up frames birth every particle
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

// The particles of the emitter's living batches (read between frames).
int64_t livingParticles(const P& emitter)
{
    int64_t living = 0;
    if (const std::shared_ptr<ParticleEmitter> particles = emitter.emitter())
        for (const ParticleEmitter::ParticleBatch& batch : particles->buffers())
            living += batch.particleCount;
    return living;
}

// Plays the untimed frames that birth the count particles; false when the emitter does not hold
// exactly count living particles afterwards. The patch writes each minimum before its maximum, so
// the first frame, whose birth ignores the interval and the cap, still has New Particle Min at its
// default and draws a count from [10, N]: that birth is given no life. The second frame, the pair
// now (N, N), births exactly N, with no interval and the cap one above N (the cap is strict).
bool birthAll(const std::shared_ptr<TKComposition>& composition, P& emitter, int64_t count)
{
    const auto set = [&](const QString& key, TKValue value) {
        std::lock_guard lock(composition->rootPatch()->graphLock());
        emitter.setValueForInputKey(std::move(value), key);
    };
    Player player;
    if (!player.setUp(composition))
        return false;
    set(P::ParticleLifeInputPortKey, 0.0);
    set(P::EmissionIntervalInputPortKey, 0.0);
    set(P::MaxLivingParticlesInputPortKey, count + 1);
    if (!player.frame(0))
        return false;
    set(P::ParticleLifeInputPortKey, double(particleParameters(count).particleLife));
    if (!player.frame(1.0 / 60.0))
        return false;
    set(P::EmissionIntervalInputPortKey, 1.0);
    set(P::MaxLivingParticlesInputPortKey, count);
    return livingParticles(emitter) == count;
}

// A composition of one emitter patch, its particles born.
struct ParticleScene {
    std::shared_ptr<TKComposition> composition;
    std::shared_ptr<P> emitter;
};

// The scene of count particles, made once; null when its birth failed.
const ParticleScene* particleScene(int64_t count)
{
    static std::map<int64_t, ParticleScene> scenes;
    ParticleScene& scene = scenes[count];
    if (scene.composition)
        return &scene;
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
    auto composition = TKComposition::make();
    composition->rootPatch()->addSubnode(emitter);
    if (!birthAll(composition, *emitter, count))
        return nullptr;
    scene = {std::move(composition), std::move(emitter)};
    return &scene;
}

void BM_ParticleEmitter(benchmark::State& state)
{
    const ParticleScene* scene = particleScene(state.range(0));
    if (!scene) {
        state.SkipWithError("birth failed");
        return;
    }
    playFrames(state, scene->composition);
    state.counters["particles"] = double(livingParticles(*scene->emitter));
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
    state.counters["particles"] = double(program->particleCount);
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
