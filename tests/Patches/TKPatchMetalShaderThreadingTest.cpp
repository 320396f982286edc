// A Metal Shader's text replaced on the main thread while frames are evaluated and drawn through
// it on other threads, and frames that overlap while its inputs change every frame (the
// ThreadSanitizer run checks that nothing races).

#include "TKPatchRenderTestSupport.h"
#include "TKSlowImageSupport.h"

#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Script/TKCompileQueue.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "TKNativeImporter.h"

#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace tkpatchtest;

namespace {

class TKPatchMetalShaderThreadingTest : public TKPatchRenderTest {};

// The default text, or one whose fragment function reads a colour of its own.
QString metalShaderThreadingSource(int variant)
{
    if (variant % 2 == 0)
        return TKPatchMetalShader::defaultSource();
    return QStringLiteral("layout(location = 0) TK_VARYING Data { vec4 color; } data;\n"
                          "#pragma function vertex v\n"
                          "layout(location = TK_ATTRIBUTE_POSITION) in vec4 position;\n"
                          "TK_VERTEX_BUFFER(TK_INDEX_UNIFORMS) readonly buffer U { Uniforms uniforms; };\n"
                          "TK_VERTEX_BUFFER(TK_INDEX_PROJECTION_UNIFORMS) readonly buffer P { ProjectionUniforms projection; };\n"
                          "void main() { gl_Position = projection.projectionMatrix * uniforms.modelViewMatrix * position; "
                          "data.color = uniforms.color; }\n"
                          "#pragma function fragment f\n"
                          "TK_FRAGMENT_BUFFER(2) readonly buffer T { vec4 tintColor; };\n"
                          "layout(location = 0) out vec4 c;\n"
                          "void main() { c = data.color * tintColor; }\n");
}

} // namespace

TEST_F(TKPatchMetalShaderThreadingTest, TextChangesWhileFramesPlay)
{
    auto shader = makePatch<TKPatchMetalShader>();
    const auto load = [&](int variant) {
        TKNativeImporter importer;
        shader->setUp(TKDictionary::make({{TKPatchMetalShader::MetalShaderSettingsKey, metalShaderThreadingSource(variant)}}),
                      importer);
    };
    load(0);
    auto sprite = makePatch<TKPatchSprite>();
    addAll(shader, {sprite});
    auto renderer = TKRenderer::make(makeComposition({shader}));
    makeLayer(32, 32);

    // What the inspector does: a new text every few frames, values in between.
    EXPECT_EQ(playFramesWhile(renderer, 40, [&](int started) {
        if (started % 4 == 0)
            load(started / 4);
        // A compile that ends meanwhile changes the ports under the graph lock: their reader holds it.
        const TKPatch::GraphLock graph(*shader);
        if (shader->getPortForInputKey("factor"))
            shader->setValueForInputKey(double(started % 3) / 2.0, "factor");
        if (shader->getPortForInputKey("tintColor"))
            shader->setValueForInputKey(TKColor(1, 0, 0, 1), "tintColor");
        EXPECT_EQ(shader->error(), std::nullopt);
    }), 0);

    // The frames after the last change, once it compiled, draw through the last text.
    load(1);
    ASSERT_TRUE(TKCompileQueue::waitUntilIdle(std::chrono::minutes(2)));
    shader->setValueForInputKey(TKColor(0, 1, 0, 1), "tintColor");
    renderFrame(renderer, 10);
    const QImage frame = renderFrame(renderer, 11);
    EXPECT_TRUE(near(pixelAt(frame, 16, 16), kGreen));
}

// Two frames in flight, the image on the shader's texture input made by a slow step: the second
// frame puts its own image and factor on the ports before the first one draws. Each frame draws
// with its own image and factor.
TEST_F(TKPatchMetalShaderThreadingTest, EachFrameBindsItsOwnValues)
{
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    auto producer = TKPatchTestSlowImage::make([&](int64_t frame) { return colours[frame % 3]; }, 1, 1);
    auto factor = TKPatchTestSource::make([](double time, int64_t) { return std::llround(time * 60) == 2 ? 0.5 : 0.0; });
    // The drawing patches bind texture 0 themselves: the shader's image is texture 1.
    const QString source = QStringLiteral(
        "layout(location = 0) TK_VARYING Data { vec2 uv; } data;\n"
        "#pragma function vertex v\n"
        "layout(location = TK_ATTRIBUTE_POSITION) in vec4 position;\n"
        "layout(location = TK_ATTRIBUTE_TEXTURE_COORDINATE) in vec2 uv;\n"
        "TK_VERTEX_BUFFER(TK_INDEX_UNIFORMS) readonly buffer U { Uniforms uniforms; };\n"
        "TK_VERTEX_BUFFER(TK_INDEX_PROJECTION_UNIFORMS) readonly buffer P { ProjectionUniforms projection; };\n"
        "void main() { gl_Position = projection.projectionMatrix * uniforms.modelViewMatrix * position; data.uv = uv; }\n"
        "#pragma function fragment f\n"
        "TK_TEXTURE(1) uniform texture2D picture;\n"
        "TK_FRAGMENT_BUFFER(0) readonly buffer F { float factor; };\n"
        "layout(location = 0) out vec4 c;\n"
        "void main() { c = texture(sampler2D(picture, tkLinearClampSampler), data.uv) * (1.0 - factor); }\n");
    auto shader = makePatch<TKPatchMetalShader>();
    TKNativeImporter importer;
    shader->setUp(TKDictionary::make({{TKPatchMetalShader::MetalShaderSettingsKey, source}}), importer);
    ASSERT_TRUE(TKCompileQueue::waitUntilIdle(std::chrono::minutes(2)));
    ASSERT_EQ(shader->error(), std::nullopt) << shader->error()->toStdString();
    auto sprite = makePatch<TKPatchSprite>();
    sprite->setValueForInputKey(2.0, TKPatchSprite::WidthInputPortKey);
    sprite->setValueForInputKey(2.0, TKPatchSprite::HeightInputPortKey);
    sprite->setValueForInputKey(int64_t(0), TKPatchSprite::BlendingInputPortKey); // Replace
    addAll(shader, {sprite});
    auto composition = makeComposition({producer, factor, shader});
    const TKPatchPtr root = composition->rootPatch();
    connect(root, producer, TKPatchTestSlowImage::ImageOutputPortKey, shader, QStringLiteral("picture"));
    connect(root, factor, TKPatchTestSource::ValueOutputPortKey, shader, QStringLiteral("factor"));
    auto renderer = TKRenderer::make(composition);
    makeLayer(16, 16);
    renderFrame(renderer, 0.0); // builds the descriptor
    ASSERT_TRUE(metalThreadRuns(*renderer));

    struct Completion {
        std::mutex mutex;
        std::condition_variable condition;
        int completed = 0;
        int failed = 0;
    };
    const auto completion = std::make_shared<Completion>();
    std::vector<gpu::TexturePtr> targets;
    for (const int frame : {1, 2}) {
        const TKFrameArguments arguments = makeFrameArguments();
        targets.push_back(TKRenderContext::fromArguments(arguments)->texture);
        renderer->render(frame / 60.0, arguments, [completion](bool successful) {
            std::lock_guard lock(completion->mutex);
            ++completion->completed;
            completion->failed += successful ? 0 : 1;
            completion->condition.notify_all();
        });
    }
    {
        std::unique_lock lock(completion->mutex);
        ASSERT_TRUE(completion->condition.wait_for(lock, std::chrono::seconds(60), [&] { return completion->completed == 2; }));
        EXPECT_EQ(completion->failed, 0);
    }
    EXPECT_EQ(producer->overtaken(), 1);
    // Frame 1: its green image with factor 0. Frame 2: its blue image halved by factor 0.5, drawn
    // with Replace.
    EXPECT_TRUE(near(pixelAt(readBack(targets[0]), 8, 8), kGreen, 1)) << pixelAt(readBack(targets[0]), 8, 8);
    EXPECT_TRUE(near(pixelAt(readBack(targets[1]), 8, 8), Pixel{0, 0, 128, 128}, 1)) << pixelAt(readBack(targets[1]), 8, 8);
}
