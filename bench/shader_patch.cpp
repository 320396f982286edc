// A Metal Shader patch at 1280 x 720 offscreen, frames per second of whole frames, in the same run:
//  - SpriteAlone:        one textured sprite across most of the target;
//  - SpriteInShader:     the same sprite inside a Metal Shader patch running its default source
//                        (the set-up and restore closures, the argument values bound each frame);
//  - SpriteInShaderWithoutCurve: the same, the default source less its per-pixel sRGB curve (and
//                        the straight colour the curve takes), which tells the patch's own cost
//                        from that of the default fragment function.
// Both are played as the sprite benchmark plays: every frame waited for, or up to three in flight.
// After each run a counting patch beside the sprite proves that every frame drew it.
#include "TKBenchPlayer.h"

#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKMetalImage.h"
#include "TKNativeImporter.h"
#include "TKPatchRoot.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

using namespace tkbench;

// A consumer that counts the render closures that ran.
class BenchDrawCounter : public TKPatch {
    TK_PATCH_CLASS(BenchDrawCounter)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("bench.patch.drawcounter"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    bool execute(double, int64_t, const TKFrameArguments& arguments) override
    {
        if (const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments)) {
            auto count = m_count;
            context->addRendering([count](const TKFrameArguments&) { count->fetch_add(1); });
        }
        return true;
    }
    uint64_t count() const { return m_count->load(); }

private:
    std::shared_ptr<std::atomic<uint64_t>> m_count = std::make_shared<std::atomic<uint64_t>>(0);
};

std::shared_ptr<TKPatchSprite> makeBenchSprite()
{
    QImage image(64, 64, QImage::Format_RGBA8888);
    image.fill(QColor(200, 120, 40));
    auto sprite = std::make_shared<TKPatchSprite>();
    sprite->generatePorts();
    sprite->setValueForInputKey(TKValue(TKMetalImage::fromImage(image)), TKPatchSprite::ImageInputPortKey);
    sprite->setValueForInputKey(1.8, TKPatchSprite::WidthInputPortKey);
    sprite->setValueForInputKey(1.0, TKPatchSprite::HeightInputPortKey);
    sprite->setValueForInputKey(int64_t(0), TKPatchSprite::DepthTestingInputPortKey);
    return sprite;
}

enum class Mode { alone, defaultSource, withoutCurve };

void run(benchmark::State& state, Mode mode)
{
    const bool inShader = mode != Mode::alone;
    TKComposerCore::shared();
    auto composition = TKComposition::make();
    auto counter = std::make_shared<BenchDrawCounter>();
    std::shared_ptr<TKPatchMetalShader> shader;
    if (inShader) {
        shader = std::make_shared<TKPatchMetalShader>();
        TKNativeImporter importer;
        QString source = TKPatchMetalShader::defaultSource();
        if (mode == Mode::withoutCurve) {
            // The curve and the straight colour it takes; the sample stays as the texture holds it.
            const QString curve = QStringLiteral(
                "\tvec4 straightSample = colorSample.a > 0.0 ? vec4(colorSample.rgb / colorSample.a, colorSample.a) : vec4(0.0);\n"
                "\tcolorSample = tkPremultiplied(convertToLinearSpace(straightSample));\n");
            if (!source.contains(curve)) {
                state.SkipWithError("the default source has no such curve");
                return;
            }
            source.remove(curve);
        }
        shader->setUp(TKDictionary::make({{TKPatchMetalShader::MetalShaderSettingsKey, source}}), importer);
        shader->setValueForInputKey(0.25, "factor");
        shader->addSubnode(makeBenchSprite());
        shader->addSubnode(counter);
        composition->rootPatch()->addSubnode(shader);
    } else {
        composition->rootPatch()->addSubnode(makeBenchSprite());
        composition->rootPatch()->addSubnode(counter);
    }
    playFrames(state, composition);
    // The first frame of a shader patch builds its descriptor and draws nothing inside.
    const uint64_t expected = uint64_t(state.iterations()) + (inShader ? 0 : 1);
    if (counter->count() != expected)
        state.SkipWithError("the sprite was not drawn in every frame");
    if (shader && (!shader->pipelineStateDescriptor() || shader->error()))
        state.SkipWithError("the shader patch did not build its descriptor");
}

void BM_SpriteAlone(benchmark::State& state)
{
    run(state, Mode::alone);
}

void BM_SpriteInShader(benchmark::State& state)
{
    run(state, Mode::defaultSource);
}

void BM_SpriteInShaderWithoutCurve(benchmark::State& state)
{
    run(state, Mode::withoutCurve);
}

} // namespace

// Arguments: 0 (unused, the player reads the second), and 0 for frames waited for one by one or
// 1 for frames played as a view plays them, up to three in flight.
#define SHADER_RUNS(name)                                                                                              \
    BENCHMARK(name)->ArgNames({"sprites", "in_flight"})->ArgsProduct({{1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()
SHADER_RUNS(BM_SpriteAlone);
SHADER_RUNS(BM_SpriteInShader);
SHADER_RUNS(BM_SpriteInShaderWithoutCurve);

BENCHMARK_MAIN();
