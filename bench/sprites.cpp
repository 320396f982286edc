// Sprites at 1280 x 720 offscreen, frames per second of whole frames, in the same run:
//  - SpritePatches:  a composition of N sprite patches, each with its own place and colour;
//  - SpriteIterator: a composition with an iterator of N iterations around one sprite, whose
//                    place and colour come from a small patch that reads them by iteration;
//  - HandWritten:    the hand-written Vulkan program drawing the same N textured quads, one draw
//                    per quad.
// A composition frame is evaluated by a TKRenderer, performed on its Metal thread, and waited
// for, as the hand-written frame is. The sprites draw as the quads do: the same rectangles,
// colours and texture, "Over" blending and no depth testing.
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

#include <condition_variable>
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

// A provider whose outputs are the place and colour of quad `iteration` of its table.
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
    bool execute(double, int64_t iteration, const TKFrameArguments&) override
    {
        if (quads.empty())
            return false;
        const SpriteValues v = spriteValues(quads[size_t(iteration) % quads.size()]);
        bool changed = setValueForOutputKey(v.x, "X");
        changed |= setValueForOutputKey(v.y, "Y");
        changed |= setValueForOutputKey(v.color, "Color");
        return changed;
    }

    std::vector<Quad> quads;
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

std::shared_ptr<TKComposition> spriteIterator(const std::vector<Quad>& quads, const TKMetalImagePtr& image)
{
    auto composition = TKComposition::make();
    auto iterator = std::make_shared<TKPatchIterator>();
    iterator->generatePorts();
    iterator->setValueForInputKey(int64_t(quads.size()), TKPatchIterator::CountInputPortKey);
    auto source = std::make_shared<BenchQuadSource>();
    source->quads = quads;
    source->generatePorts();
    auto sprite = makeSprite(image);
    setPlace(*sprite, spriteValues(quads.front()));
    iterator->addSubnode(source);
    iterator->addSubnode(sprite);
    const auto link = [&](const QString& output, const QString& input) {
        iterator->connect(source->outputPortsByKey().at(output), sprite->inputPortsByKey().at(input));
    };
    link("X", TKPatchSprite::XPositionInputPortKey);
    link("Y", TKPatchSprite::YPositionInputPortKey);
    link("Color", TKPatchSprite::ColorInputPortKey);
    composition->rootPatch()->addSubnode(iterator);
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

    // One frame, waited for; false when it failed.
    bool frame(double time)
    {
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

        std::unique_lock lock(m_mutex);
        m_status.reset();
        m_renderer->render(time, arguments, [this](bool successful) {
            std::lock_guard lock(m_mutex);
            m_status = successful;
            m_condition.notify_all();
        });
        m_condition.wait(lock, [this] { return m_status.has_value(); });
        return *m_status;
    }

private:
    gpu::DevicePtr m_device;
    std::shared_ptr<gpu::OffscreenLayer> m_layer;
    gpu::TexturePtr m_depth;
    std::shared_ptr<TKRenderer> m_renderer;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::optional<bool> m_status;
};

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
    double time = 0;
    for (auto _ : state) {
        time += 1.0 / 60.0;
        if (!player.frame(time)) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

TKMetalImagePtr checkerMetalImage()
{
    static const TKMetalImagePtr image = TKMetalImage::fromImage(checkerImage());
    return image;
}

void BM_SpritePatches(benchmark::State& state)
{
    TKComposerCore::shared();
    playFrames(state, spritePatches(makeQuads(size_t(state.range(0))), checkerMetalImage()));
}

void BM_SpriteIterator(benchmark::State& state)
{
    TKComposerCore::shared();
    playFrames(state, spriteIterator(makeQuads(size_t(state.range(0))), checkerMetalImage()));
}

void BM_HandWritten(benchmark::State& state)
{
    HandScene* scene = handScene();
    if (!scene) {
        state.SkipWithError("hand-written program unavailable");
        return;
    }
    const auto quads = makeQuads(size_t(state.range(0)));
    for (auto _ : state)
        if (!scene->frame(quads)) {
            state.SkipWithError("frame failed");
            return;
        }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SpritePatches)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpriteIterator)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandWritten)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
