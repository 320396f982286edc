// A Metal Shader's text replaced on the main thread while frames are evaluated and drawn through
// it on other threads (the ThreadSanitizer run checks that nothing races).

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "TKNativeImporter.h"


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
        if (shader->getPortForInputKey("factor"))
            shader->setValueForInputKey(double(started % 3) / 2.0, "factor");
        if (shader->getPortForInputKey("tintColor"))
            shader->setValueForInputKey(TKColor(1, 0, 0, 1), "tintColor");
        EXPECT_EQ(shader->error(), std::nullopt);
    }), 0);

    // The frames after the last change draw through the last text.
    load(1);
    shader->setValueForInputKey(TKColor(0, 1, 0, 1), "tintColor");
    renderFrame(renderer, 10);
    const QImage frame = renderFrame(renderer, 11);
    EXPECT_TRUE(near(pixelAt(frame, 16, 16), kGreen));
}
