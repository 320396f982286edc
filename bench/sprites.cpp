// Sprites at 1280 x 720 offscreen, frames per second of whole frames, in the same run:
//  - SpritePatches:  a composition of N sprite patches, each with its own place and colour;
//  - SpriteIterator: a composition with iterators giving N iterations around one sprite, whose
//                    place and colour come from a small patch that hands out the quads in turn;
//  - HandWritten:    the hand-written Vulkan program drawing the same N textured quads, one draw
//                    per quad.
// A composition frame is evaluated by a TKRenderer and performed on its Metal thread. Each kind
// runs twice: every frame waited for before the next, and frames played as a view plays them
// (the next frame evaluated while earlier ones are drawn, up to three in flight); the
// hand-written program then keeps as many frames in flight. The sprites draw as the quads do:
// the same rectangles, colours and texture, "Over" blending and no depth testing.
#include "TKBenchHandQuads.h"

#include "Patches/Geometry/TKPatchSprite.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKMetalImage.h"
#include "TKPatchIterator.h"
#include "TKPatchRoot.h"
#include "TKPortAttributes.h"
#include "TKRenderContext.h"
#include "TKRenderer.h"

#include "GPU/Drawable.h"
#include "GPU/OffscreenLayer.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using namespace tkbench;
using C = TKCompositionConstants;

constexpr float kAspect = float(kWidth) / float(kHeight);

// The sprite inputs of a quad: centre and size in scene units (x from -1 to 1 across the width,
// y from -h/w to h/w), and its colour.
struct SpriteValues {
    double x, y, width, height;
    TKColor color;
};

SpriteValues spriteValues(const Quad& q)
{
    return {q.rect[0] + q.rect[2] / 2.0, (q.rect[1] + q.rect[3] / 2.0) / kAspect, q.rect[2], q.rect[3] / kAspect,
            TKColor(q.color[0], q.color[1], q.color[2], q.color[3])};
}

// A provider whose outputs are the place and colour of the next quad of its table.
class BenchQuadSource : public TKPatch {
    TK_PATCH_CLASS(BenchQuadSource)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("bench.patch.quadsource"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"X", "Y", "Color"}; }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override
    {
        return TKPortAttributes(key, key == "Color" ? C::TKPortTypeColor : C::TKPortTypeNumber);
    }
    bool execute(double time, int64_t, const TKFrameArguments&) override
    {
        if (quads.empty())
            return false;
        // The n-th execution of a frame gives quad n (the iteration alone repeats under nested
        // iterators).
        if (time != m_time) {
            m_time = time;
            m_next = 0;
        }
        const SpriteValues v = spriteValues(quads[m_next++ % quads.size()]);
        bool changed = setValueForOutputKey(v.x, "X");
        changed |= setValueForOutputKey(v.y, "Y");
        changed |= setValueForOutputKey(v.color, "Color");
        return changed;
    }

    std::vector<Quad> quads;

private:
    double m_time = -1;
    size_t m_next = 0;
};

std::shared_ptr<TKPatchSprite> makeSprite(const TKMetalImagePtr& image)
{
    auto sprite = std::make_shared<TKPatchSprite>();
    sprite->generatePorts();
    sprite->setValueForInputKey(TKValue(image), TKPatchSprite::ImageInputPortKey);
    sprite->setValueForInputKey(int64_t(0), TKPatchSprite::DepthTestingInputPortKey);
    return sprite;
}

void setPlace(TKPatchSprite& sprite, const SpriteValues& v)
{
    sprite.setValueForInputKey(v.x, TKPatchSprite::XPositionInputPortKey);
    sprite.setValueForInputKey(v.y, TKPatchSprite::YPositionInputPortKey);
    sprite.setValueForInputKey(v.width, TKPatchSprite::WidthInputPortKey);
    sprite.setValueForInputKey(v.height, TKPatchSprite::HeightInputPortKey);
    sprite.setValueForInputKey(v.color, TKPatchSprite::ColorInputPortKey);
}

std::shared_ptr<TKComposition> spritePatches(const std::vector<Quad>& quads, const TKMetalImagePtr& image)
{
    auto composition = TKComposition::make();
    for (const Quad& q : quads) {
        auto sprite = makeSprite(image);
        setPlace(*sprite, spriteValues(q));
        composition->rootPatch()->addSubnode(sprite);
    }
    return composition;
}

// Iterations of one iterator are limited (to 512): an outer iterator repeats an inner one of
// kInnerIterations iterations around the sprite and its source.
constexpr int64_t kInnerIterations = 500;

std::shared_ptr<TKComposition> spriteIterator(const std::vector<Quad>& quads, const TKMetalImagePtr& image)
{
    auto composition = TKComposition::make();
    const auto makeIterator = [](int64_t count) {
        auto iterator = std::make_shared<TKPatchIterator>();
        iterator->generatePorts();
        iterator->setValueForInputKey(count, TKPatchIterator::CountInputPortKey);
        return iterator;
    };
    auto outer = makeIterator(int64_t(quads.size()) / kInnerIterations);
    auto inner = makeIterator(kInnerIterations);
    auto source = std::make_shared<BenchQuadSource>();
    source->quads = quads;
    source->generatePorts();
    auto sprite = makeSprite(image);
    setPlace(*sprite, spriteValues(quads.front()));
    inner->addSubnode(source);
    inner->addSubnode(sprite);
    const auto link = [&](const QString& output, const QString& input) {
        inner->connect(source->outputPortsByKey().at(output), sprite->inputPortsByKey().at(input));
    };
    link("X", TKPatchSprite::XPositionInputPortKey);
    link("Y", TKPatchSprite::YPositionInputPortKey);
    link("Color", TKPatchSprite::ColorInputPortKey);
    outer->addSubnode(inner);
    composition->rootPatch()->addSubnode(outer);
    return composition;
}

// Plays a composition into an offscreen layer the size of the hand-written program's target.
class Player {
public:
    bool setUp(std::shared_ptr<TKComposition> composition)
    {
        m_device = gpu::Device::systemDefault();
        if (!m_device)
            return false;
        m_layer = gpu::OffscreenLayer::make(m_device, {kWidth, kHeight, 1}, gpu::PixelFormat::BGRA8Unorm, 3);
        auto depth = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::Depth32Float, kWidth, kHeight, false);
        depth.usage = gpu::TextureUsageRenderTarget;
        depth.storageMode = gpu::StorageMode::Private;
        auto made = m_device->newTexture(depth);
        if (!made)
            return false;
        m_depth = made.value();
        m_renderer = TKRenderer::make(std::move(composition));
        return true;
    }

    // One frame; false when it failed. Waited for, or else handed over once fewer than
    // kFramesInFlight frames are in flight, as a view plays (drain() ends a run).
    bool frame(double time, bool waited = true)
    {
        if (!waitUntilInFlightBelow(waited ? 1 : kFramesInFlight))
            return false;
        TKFrameArguments arguments = TKDictionary::make();
        auto context = std::make_shared<TKRenderContext>();
        gpu::DrawablePtr drawable = m_layer->nextDrawable();
        if (!drawable)
            return false;
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = drawable->texture();
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        pass.colorAttachments[0].clearColor = gpu::ClearColorMake(0, 0, 0, 1);
        pass.colorAttachments[0].storeAction = gpu::StoreAction::Store;
        pass.depthAttachment.texture = m_depth;
        pass.depthAttachment.clearDepth = 1.0;
        context->device = m_device;
        context->renderPassDescriptor = pass;
        context->fillMode = gpu::TriangleFillMode::Fill;
        context->drawable = drawable;
        context->texture = drawable->texture();
        TKRenderContext::storeInArguments(arguments, context);

        {
            std::lock_guard lock(m_mutex);
            ++m_inFlight;
        }
        const auto start = std::chrono::steady_clock::now();
        // The completion comes for every frame here (a frame that fails reports false at once).
        m_renderer->render(time, arguments, [this](bool successful) {
            std::lock_guard lock(m_mutex);
            --m_inFlight;
            m_failed |= !successful;
            m_condition.notify_all();
        });
        evaluationSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return !waited || waitUntilInFlightBelow(1);
    }

    bool drain() { return waitUntilInFlightBelow(1); }

    // Time spent in render(): the graph's evaluation and the hand-over to the Metal thread.
    double evaluationSeconds = 0;

private:
    static constexpr int kFramesInFlight = 3; // the offscreen layer's drawables

    bool waitUntilInFlightBelow(int limit)
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_inFlight < limit; });
        return !m_failed;
    }

    gpu::DevicePtr m_device;
    std::shared_ptr<gpu::OffscreenLayer> m_layer;
    gpu::TexturePtr m_depth;
    std::shared_ptr<TKRenderer> m_renderer;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_inFlight = 0;
    bool m_failed = false;
};

// CPU seconds the threads of this process with the given name have used so far.
double threadCpuSeconds(const std::string& name)
{
    double seconds = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + task->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        if (comm != name)
            continue;
        std::string stat;
        std::getline(std::ifstream(base + "/stat"), stat);
        // Fields after the name in parentheses: state is the 3rd, utime and stime the 14th and 15th.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int k = 3; k <= 15 && fields >> field; ++k) {
            if (k >= 14)
                ticks += std::stod(field);
        }
        seconds += ticks / double(sysconf(_SC_CLK_TCK));
    }
    closedir(tasks);
    return seconds;
}

void playFrames(benchmark::State& state, const std::shared_ptr<TKComposition>& composition)
{
    Player player;
    if (!player.setUp(composition)) {
        state.SkipWithError("no GPU");
        return;
    }
    // The first frame makes the pipelines and uploads the image.
    if (!player.frame(0)) {
        state.SkipWithError("frame failed");
        return;
    }
    const double first = player.evaluationSeconds;
    const double renderThreadFirst = threadCpuSeconds("tkMetalRenderer");
    const bool waited = state.range(1) == 0;
    double time = 0;
    for (auto _ : state) {
        time += 1.0 / 60.0;
        if (!player.frame(time, waited)) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    if (!player.drain()) {
        state.SkipWithError("frame failed");
        return;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["evaluation_ms"] = 1000.0 * (player.evaluationSeconds - first) / double(state.iterations());
    // CPU time of the renderer's Metal thread: the render closures and the encoding.
    state.counters["render_thread_ms"] =
        1000.0 * (threadCpuSeconds("tkMetalRenderer") - renderThreadFirst) / double(state.iterations());
}

TKMetalImagePtr checkerMetalImage()
{
    static const TKMetalImagePtr image = TKMetalImage::fromImage(checkerImage());
    return image;
}

// Compositions are made once per kind and size: the benchmark function runs several times.
using Maker = std::shared_ptr<TKComposition> (*)(const std::vector<Quad>&, const TKMetalImagePtr&);
std::shared_ptr<TKComposition> composition(Maker maker, size_t count)
{
    static std::map<std::pair<Maker, size_t>, std::shared_ptr<TKComposition>> made;
    std::shared_ptr<TKComposition>& entry = made[{maker, count}];
    if (!entry) {
        TKComposerCore::shared();
        entry = maker(makeQuads(count), checkerMetalImage());
    }
    return entry;
}

void BM_SpritePatches(benchmark::State& state)
{
    playFrames(state, composition(&spritePatches, size_t(state.range(0))));
}

void BM_SpriteIterator(benchmark::State& state)
{
    playFrames(state, composition(&spriteIterator, size_t(state.range(0))));
}

void BM_HandWritten(benchmark::State& state)
{
    HandScene* scene = handScene();
    if (!scene) {
        state.SkipWithError("hand-written program unavailable");
        return;
    }
    const auto quads = makeQuads(size_t(state.range(0)));
    const bool waited = state.range(1) == 0;
    for (auto _ : state)
        if (!(waited ? scene->frame(quads) : scene->framePipelined(quads))) {
            state.SkipWithError("frame failed");
            return;
        }
    if (!scene->drain()) {
        state.SkipWithError("frame failed");
        return;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// Arguments: the number of sprites (quads), and 0 for frames waited for one by one or 1 for frames
// played as a view plays them, up to three in flight.
#define SPRITE_RUNS(name)                                                                                              \
    BENCHMARK(name)                                                                                                    \
        ->ArgNames({"sprites", "in_flight"})                                                                           \
        ->ArgsProduct({{1000, 10000}, {0, 1}})                                                                          \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->UseRealTime()
SPRITE_RUNS(BM_SpritePatches);
SPRITE_RUNS(BM_SpriteIterator);
SPRITE_RUNS(BM_HandWritten);

BENCHMARK_MAIN();
