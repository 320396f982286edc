// One Particle Emitter with 100,000 and 1,000,000 living particles at 1280 x 720 offscreen, frames
// per second of whole frames:
//  - ParticleEmitter: a composition of one emitter patch whose set-up frames birth every particle
//                     (New Particle Min = Max = Max Particle/Sim = N, a life longer than the run),
//                     drawn as points about two pixels wide with a 16 x 16 texture, "Over" blending,
//                     a depth buffer; each later frame simulates and draws them all;
//  - HandWritten:     the hand-written Vulkan program doing the same work on records born the same
//                     way and split into the same batches (TKBenchHandParticles.h).
// Each runs twice: every frame waited for before the next, and up to three frames in flight. The
// frames of the birth are not timed.
//
// Each benchmark runs in a process of its own, the processes in random order, so that neither
// side inherits the other's device, memory or warmed caches: the program starts itself once per
// benchmark (passing its own arguments on, --benchmark_repetitions among them) and prints the
// patch and the hand-written program side by side, from the medians when there are repetitions.
// TK_BENCH_CHILD=1 in the environment runs the benchmarks in this process, as Google Benchmark's
// own main does.
#include "TKBenchHandParticles.h"
#include "TKBenchPlayer.h"

#include "Patches/Particles/TKPatchParticleEmitter.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKMetalImage.h"
#include "TKPatchRoot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

namespace {

// The figures of one benchmark in its process.
struct ParticleFigures {
    double frameMs = 0; // real time per frame
    double renderThreadMs = 0;
    double evaluationMs = 0;
    bool ok = false;
};

// Runs this program again for the benchmarks the filter names and reads its JSON report: the
// median when there are repetitions, else the single run.
ParticleFigures runParticleChild(const std::vector<std::string>& arguments, const std::string& filter)
{
    ParticleFigures figures;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return figures;
    const pid_t child = fork();
    if (child < 0)
        return figures;
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<std::string> all = arguments;
        all.push_back("--benchmark_filter=" + filter);
        all.push_back("--benchmark_format=json");
        std::vector<char*> argv;
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        setenv("TK_BENCH_CHILD", "1", 1);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    QByteArray report;
    char chunk[4096];
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, qsizetype(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return figures;

    const QJsonArray runs = QJsonDocument::fromJson(report).object().value(QStringLiteral("benchmarks")).toArray();
    QJsonObject chosen;
    for (const QJsonValue& value : runs) {
        const QJsonObject run = value.toObject();
        if (run.value(QStringLiteral("error_occurred")).toBool())
            return figures;
        const bool median = run.value(QStringLiteral("aggregate_name")).toString() == QStringLiteral("median");
        if (median || (chosen.isEmpty() && run.value(QStringLiteral("run_type")).toString() == QStringLiteral("iteration")))
            chosen = run;
        if (median)
            break;
    }
    if (chosen.isEmpty())
        return figures;
    figures.frameMs = chosen.value(QStringLiteral("real_time")).toDouble();
    figures.renderThreadMs = chosen.value(QStringLiteral("render_thread_ms")).toDouble();
    figures.evaluationMs = chosen.value(QStringLiteral("evaluation_ms")).toDouble();
    figures.ok = true;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* child = std::getenv("TK_BENCH_CHILD"); child && std::strcmp(child, "1") == 0) {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }

    // Every argument but the filter and the report's form goes on to the children.
    std::vector<std::string> arguments{argv[0]};
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument.rfind("--benchmark_filter", 0) != 0 && argument.rfind("--benchmark_format", 0) != 0 &&
            argument.rfind("--benchmark_out", 0) != 0)
            arguments.push_back(argument);
    }

    struct Run {
        const char* side;
        int64_t particles;
        int inFlight;
        ParticleFigures figures;
    };
    std::vector<Run> runs;
    for (const char* side : {"BM_ParticleEmitter", "BM_HandWritten"})
        for (int64_t particles : {100000, 1000000})
            for (int inFlight : {0, 1})
                runs.push_back({side, particles, inFlight, {}});
    std::vector<Run*> order;
    for (Run& run : runs)
        order.push_back(&run);
    std::shuffle(order.begin(), order.end(), std::mt19937(std::random_device{}()));

    bool failed = false;
    for (Run* run : order) {
        const std::string filter = std::string("^") + run->side + "/particles:" + std::to_string(run->particles) +
                                   "/in_flight:" + std::to_string(run->inFlight) + "/";
        std::fprintf(stderr, "running %s in a process of its own\n", filter.c_str() + 1);
        run->figures = runParticleChild(arguments, filter);
        failed |= !run->figures.ok;
    }

    std::printf("%-10s %-9s %12s %12s %14s %18s %15s\n", "particles", "in_flight", "patch_ms", "hand_ms",
                "patch_speed", "render_thread_ms", "evaluation_ms");
    for (size_t k = 0; k < runs.size() / 2; ++k) {
        const Run& patch = runs[k];
        const Run& hand = runs[k + runs.size() / 2];
        if (!patch.figures.ok || !hand.figures.ok) {
            std::printf("%-10lld %-9d %12s\n", static_cast<long long>(patch.particles), patch.inFlight, "failed");
            continue;
        }
        // The patch's speed as a share of the hand-written program's (1 = as fast).
        const double speed = hand.figures.frameMs / patch.figures.frameMs;
        std::printf("%-10lld %-9d %12.3f %12.3f %14.2f %18.3f %15.3f\n", static_cast<long long>(patch.particles),
                    patch.inFlight, patch.figures.frameMs, hand.figures.frameMs, speed, patch.figures.renderThreadMs,
                    patch.figures.evaluationMs);
    }
    return failed ? 1 : 0;
}
