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
#include "TKBenchPlayer.h"

#include "Patches/Geometry/TKPatchSprite.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKMetalImage.h"
#include "TKPatchIterator.h"
#include "TKPatchRoot.h"
#include "TKPortAttributes.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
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
