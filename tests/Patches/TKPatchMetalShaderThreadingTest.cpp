// A Metal Shader's text replaced on the main thread while frames are evaluated and drawn through
// it on other threads (the ThreadSanitizer run checks that nothing races).

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "TKNativeImporter.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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

    constexpr int kFrames = 40;
    constexpr int kFramesInFlight = 2;
    std::mutex mutex;
    std::condition_variable condition;
    int completed = 0;
    int failed = 0;
    std::atomic<int> started{0};
    std::thread frames([&] {
        for (int frame = 0; frame < kFrames; ++frame) {
            {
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

    // What the inspector does: a new text every few frames, values in between.
    int seen = 0;
    while (seen < kFrames) {
        const int now = started.load();
        if (now == seen) {
            std::this_thread::yield();
            continue;
        }
        seen = now;
        if (seen % 4 == 0)
            load(seen / 4);
        if (shader->getPortForInputKey("factor"))
            shader->setValueForInputKey(double(seen % 3) / 2.0, "factor");
        if (shader->getPortForInputKey("tintColor"))
            shader->setValueForInputKey(TKColor(1, 0, 0, 1), "tintColor");
        EXPECT_EQ(shader->error(), std::nullopt);
    }
    frames.join();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(condition.wait_for(lock, std::chrono::seconds(60), [&] { return completed == kFrames; }));
        EXPECT_EQ(failed, 0);
    }

    // The frames after the last change draw through the last text.
    load(1);
    shader->setValueForInputKey(TKColor(0, 1, 0, 1), "tintColor");
    renderFrame(renderer, 10);
    const QImage frame = renderFrame(renderer, 11);
    EXPECT_TRUE(near(pixelAt(frame, 16, 16), kGreen));
}
