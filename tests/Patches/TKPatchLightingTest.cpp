// The Lighting container: ports, its descriptor, the light its sub-patches draw with, what it
// puts back after them (nested too), and the light's record beside other patches' records.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchCube.h"
#include "Patches/Geometry/TKPatchGradient.h"
#include "Patches/Geometry/TKPatchSphere.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Render/TKPatchLighting.h"
#include "TKPatchManager.h"
#include "TKPortColor.h"

#include "GPU/Function.h"
#include "GPU/Library.h"
#include "GPU/RenderPipelineState.h"

#include <cmath>
#include <mutex>
#include <utility>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

// A consumer whose render closure records the context's descriptor and light when it runs.
class TKPatchTestLightProbe : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestLightProbe)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testlightprobe"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    // The mode is fixed: this returns the class default and the setter below ignores its argument,
    // so the probe stays a consumer whatever it is given.
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    // One reading of the context. The descriptor is kept as a pointer, so a test can check that it
    // is the very same object as well as compare its contents; the light values are optional.
    struct Record {
        TKPipelineDescriptorPtr descriptor;
        std::optional<TKFloat4> ambient, position, diffuse;
    };

    // Queues a closure and reads nothing itself. The light is looked at when the closure runs
    // among the other queued renderings, so a record shows the state left by what was drawn before
    // the probe. A frame without a context counts as success and leaves no record.
    bool execute(double, int64_t, const TKFrameArguments& arguments) override
    {
        const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
        if (!context)
            return true;
        // The closure holds the probe weakly, so a queued rendering does not keep it alive; if the
        // probe is gone by then, the closure returns without recording.
        std::weak_ptr<TKPatchTestLightProbe> weak = std::static_pointer_cast<TKPatchTestLightProbe>(shared_from_this());
        // The closure's own arguments hide the outer ones: the context is fetched again from what
        // the closure is called with, not captured from execute().
        context->addRendering([weak](const TKFrameArguments& arguments) {
            const auto probe = weak.lock();
            const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
            if (!probe || !context)
                return;
            // Taken here and in takeRecords(), so the closure may run on another thread than the
            // test that collects the records.
            std::lock_guard lock(probe->m_mutex);
            probe->m_records.push_back(
                {context->pipelineStateDescriptor, context->ambientLightColor, context->lightPostion, context->diffuseLightColor});
        });
        return true;
    }

    // Hands over the records and leaves the list empty, so a second call returns just what was
    // recorded since the first. A test can therefore check the size to learn how often the closure
    // ran.
    std::vector<Record> takeRecords()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_records, {});
    }

private:
    // Guards m_records.
    std::mutex m_mutex;
    std::vector<Record> m_records;
};

// Builds a Lighting with its five light inputs set and the given sub-patches added. The position
// is widened to double for the ports, which keeps NaN and infinity as they are. The order of the
// sub-patches matters to the callers: LightingNested puts its probe after the inner Lightings to
// see what they leave behind.
std::shared_ptr<TKPatchLighting> makeLighting(TKColor ambient, TKColor diffuse, TKFloat3 position,
                                              const std::vector<TKPatchPtr>& subpatches = {})
{
    auto lighting = makePatch<TKPatchLighting>();
    lighting->setValueForInputKey(ambient, TKPatchLighting::AmbientLightColorInputPortKey);
    lighting->setValueForInputKey(diffuse, TKPatchLighting::DiffuseLightColorInputPortKey);
    lighting->setValueForInputKey(double(position.x), TKPatchLighting::XPositionLight1InputPortKey);
    lighting->setValueForInputKey(double(position.y), TKPatchLighting::YPositionLight1InputPortKey);
    lighting->setValueForInputKey(double(position.z), TKPatchLighting::ZPositionLight1InputPortKey);
    addAll(lighting, subpatches);
    return lighting;
}

// A white square sprite facing +z, centred on (x, y).
std::shared_ptr<TKPatchSprite> makeSprite(float x, float y, float side)
{
    auto sprite = makePatch<TKPatchSprite>();
    sprite->setValueForInputKey(double(x), TKPatchSprite::XPositionInputPortKey);
    sprite->setValueForInputKey(double(y), TKPatchSprite::YPositionInputPortKey);
    sprite->setValueForInputKey(double(side), TKPatchSprite::WidthInputPortKey);
    sprite->setValueForInputKey(double(side), TKPatchSprite::HeightInputPortKey);
    return sprite;
}

// Port values for the inputs; kBlack and kWhite, used in the expectations, are pixels read back
// from the frame.
const TKColor kBlackColor(0, 0, 0, 1);
const TKColor kWhiteColor(1, 1, 1, 1);

// Pixel column of x and row of y in the plane z = 0 of the 64 x 64 target.
int column(float x)
{
    // Maps -1..1 to 0..64 and cuts off the fraction: 0.6 gives 51.2, so column 51, and -0.5 gives
    // 16. An x of 1 gives 64, one past the last column, so sample points must stay below it.
    return int(32 + 32 * x);
}
int row(float y)
{
    // Rows count downwards while y points up, hence the minus: 0.5 gives row 16 and -0.6 gives row
    // 51.
    return int(32 - 32 * y);
}

} // namespace

TEST(TKPatchLightingTest, IdentityPortsAndLight)
{
    EXPECT_EQ(TKPatchLighting::patchTypeIdentifier(), "teskComposer.patch.lighting");
    EXPECT_EQ(TKPatchLighting::localizedName(), "Lighting");
    EXPECT_EQ(TKPatchLighting::localizedDescription(),
              "This macropatch configures an environment lighting that affects the rendering of its subpatches.");
    // The result is dropped: the call is made for its effect, before the class is looked up in the
    // manager.
    TKComposerCore::shared();
    const TKPatchClass* record = TKPatchManager::shared().nodeClass("teskComposer.patch.lighting");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    // The stored default: one light, not saved; no descriptor yet.
    const auto created = std::dynamic_pointer_cast<TKPatchLighting>(record->create());
    // Guards the dereferences below; the cast also fails if the registered class creates some
    // other type.
    ASSERT_TRUE(created);
    EXPECT_EQ(created->numberOfLights(), 1);
    EXPECT_FALSE(created->stateDictionary());
    EXPECT_FALSE(created->lightingDescriptor());

    auto lighting = makePatch<TKPatchLighting>();
    EXPECT_TRUE(lighting->canHaveSubpatches());
    // Asking for the provider mode has no effect, as the next check shows.
    lighting->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(lighting->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(lighting->sortedPropertyInputPortKeys(),
              (QStringList{"Light 1 X Position", "Light 1 Y Position", "Light 1 Z Position", "Ambient Light", "Diffuse Light"}));
    // There is no list at all here, which is different from an empty one.
    EXPECT_FALSE(lighting->sortedPropertyOutputPortKeys());
    EXPECT_TRUE(lighting->getPortForInputKey("Enable"));
    const TKDictionaryPtr ambient = lighting->inputPortAttributes("Ambient Light");
    // The comparison is exact, so an additional attribute on the port, such as a minimum, would
    // fail it.
    EXPECT_EQ(ambient->keys(), (QStringList{C::TKPortAttributeNameKey, C::TKPortAttributeTypeKey, C::TKPortAttributeDefaultValueKey}));
    EXPECT_EQ(ambient->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeColor);
    EXPECT_EQ(lighting->inputPortAttributes("Light 1 Y Position")->value(C::TKPortAttributeDefaultValueKey).toDouble(), 0.0);
    // Enable exists as a port but is not among the property ports listed above, and the class
    // gives no attributes for it.
    EXPECT_FALSE(lighting->inputPortAttributes("Enable"));
    EXPECT_TRUE(lighting->xPositionLight1InputPort() && lighting->yPositionLight1InputPort() &&
                lighting->zPositionLight1InputPort() && lighting->ambientLightColorInputPort() &&
                lighting->diffuseLightColorInputPort());

    // This checks that the count is stored; light() below still describes a single light.
    lighting->setNumberOfLights(3);
    EXPECT_EQ(lighting->numberOfLights(), 3);

    // Defaults: a white light at the origin; colours always with alpha 1.
    LightingUniforms light = lighting->light();
    EXPECT_EQ(light.lightPosition, (TKFloat4{0, 0, 0, 1}));
    EXPECT_EQ(light.ambientLightColor, (TKFloat4{1, 1, 1, 1}));
    EXPECT_EQ(light.diffuseLightColor, (TKFloat4{1, 1, 1, 1}));
    // The alpha of 0.2 must come out as 1. The numbers used here are exact in float as well as
    // double, so the uniforms can be compared with == after the conversion.
    lighting->setValueForInputKey(TKColor(0.5, 0.25, 0, 0.2), TKPatchLighting::DiffuseLightColorInputPortKey);
    lighting->setValueForInputKey(-2.5, TKPatchLighting::YPositionLight1InputPortKey);
    light = lighting->light();
    EXPECT_EQ(light.diffuseLightColor, (TKFloat4{0.5f, 0.25f, 0, 1}));
    EXPECT_EQ(light.lightPosition, (TKFloat4{0, -2.5f, 0, 1}));
}

// The lighting descriptor is the base with the lighting fragment function, kept while the base
// stays and made again when it changes (antialiasing gives a base of 4 samples).
TEST_F(TKPatchRenderTest, LightingDescriptorFollowsTheBase)
{
    const TKPipelineDescriptorPtr base = frameBaseDescriptor();
    ASSERT_TRUE(base);
    auto lighting = makePatch<TKPatchLighting>();
    // The context is built by hand, without a renderer, so that the device and the base can be
    // supplied and taken away one at a time. The arguments refer to this same object: each change
    // made to it below is seen by the next render().
    auto context = std::make_shared<TKRenderContext>();
    const TKFrameArguments arguments = TKDictionary::make();
    TKRenderContext::storeInArguments(arguments, context);

    // No device or no base: no descriptor, the sub-patches still render.
    context->pipelineStateDescriptor = base;
    EXPECT_TRUE(lighting->render(0, 0, arguments));
    EXPECT_FALSE(lighting->lightingDescriptor());

    context->device = device;
    EXPECT_TRUE(lighting->render(1, 0, arguments));
    const TKPipelineDescriptorPtr single = lighting->lightingDescriptor();
    ASSERT_TRUE(single);
    EXPECT_EQ(single->label, "lightingPipelineStateDescriptor");
    ASSERT_TRUE(single->fragmentFunction);
    EXPECT_EQ(single->fragmentFunction->name(), "lightingFragmentShader");
    // The vertex stage comes from the base unchanged; the fragment function and the label are what
    // the Lighting replaces.
    EXPECT_EQ(single->vertexFunction, base->vertexFunction);
    EXPECT_EQ(single->sampleCount, 1u);

    EXPECT_TRUE(lighting->render(2, 0, arguments));
    // Compares pointers: the second frame must reuse the object, not build an equal one.
    EXPECT_EQ(lighting->lightingDescriptor(), single) << "kept while the base stays";

    // A copy, so the first base keeps its sample count of 1 and the context receives a different
    // object with different contents.
    auto antialiased = std::make_shared<gpu::RenderPipelineDescriptor>(*base);
    antialiased->sampleCount = 4;
    context->pipelineStateDescriptor = antialiased;
    context->antiAliasedMode = true;
    EXPECT_TRUE(lighting->render(3, 0, arguments));
    ASSERT_TRUE(lighting->lightingDescriptor());
    EXPECT_EQ(lighting->lightingDescriptor()->sampleCount, 4u);
    EXPECT_EQ(lighting->lightingDescriptor()->fragmentFunction->name(), "lightingFragmentShader");

    // Losing the base must also drop the descriptor made from the previous one, so that a stale
    // one with 4 samples is not kept.
    context->pipelineStateDescriptor.reset();
    EXPECT_TRUE(lighting->render(4, 0, arguments));
    EXPECT_FALSE(lighting->lightingDescriptor());

    // Without a context nothing is rendered.
    EXPECT_FALSE(lighting->render(5, 0, TKDictionary::make()));
}

// The lighting function links with the vertex functions of sprites and of meshes.
TEST_F(TKPatchRenderTest, LightingFunctionLinksWithTheVertexFunctions)
{
    const TKPipelineDescriptorPtr base = frameBaseDescriptor();
    ASSERT_TRUE(base);
    auto library = device->newDefaultLibrary();
    ASSERT_TRUE(library) << library.error();
    for (const char* vertex : {"generalVertexShader", "primitiveVertexShader"}) {
        SCOPED_TRACE(vertex);
        // Copied by value in each turn, so the base is not altered for the next vertex function.
        gpu::RenderPipelineDescriptor descriptor = *base;
        descriptor.vertexFunction = library.value()->newFunction(vertex);
        descriptor.fragmentFunction = library.value()->newFunction("lightingFragmentShader");
        ASSERT_TRUE(descriptor.vertexFunction && descriptor.fragmentFunction);
        // Creating the pipeline state is the step that joins the two stages: a mismatch between
        // the vertex outputs and the fragment inputs shows up here, not when the functions are
        // fetched.
        auto state = device->newRenderPipelineState(descriptor);
        EXPECT_TRUE(state) << state.error();
    }
}

// Black ambient and white diffuse light: a sprite facing the light is white, one facing away is
// black; a sprite after the Lighting draws unlit.
TEST_F(TKPatchRenderTest, LightingLightsItsSubpatchesOnly)
{
    // At the centre the sprite's normal is (0, 0, 1). A light at (0, 0, 1) lies straight along it,
    // so the full white diffuse is added to the black ambient. At (0, 0, -1) the product is -1,
    // which must count as 0 and leave the ambient colour alone: black, or red in the third case.
    const struct {
        const char* name;
        TKColor ambient;
        TKFloat3 position;
        Pixel lit;
    } cases[] = {
        {"light in front", kBlackColor, {0, 0, 1}, kWhite},
        {"light behind", kBlackColor, {0, 0, -1}, kBlack},
        {"light behind, red ambient", TKColor(1, 0, 0, 1), {0, 0, -1}, kRed},
        // Light along the surface: no diffuse part.
        {"light to the side", kBlackColor, {5, 0, 0}, kBlack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lighting = makeLighting(c.ambient, kWhiteColor, c.position, {makeSprite(0, 0, 0.5f)});
        // The sprites do not overlap: the lit one covers x from -0.25 to 0.25 and the last one
        // from 0.45 to 0.75. Pixel (2, 2) lies outside both and shows the blue of the Clear.
        const QImage frame = renderOnce(makeComposition({makeClear(TKColor(0, 0, 1, 1)), lighting, makeSprite(0.6f, 0, 0.3f)}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.lit));
        EXPECT_TRUE(near(pixelAt(frame, column(0.6f), 32), kWhite)) << "after the Lighting";
        EXPECT_TRUE(near(pixelAt(frame, 2, 2), kBlue));
    }

    // The default Lighting: white ambient and diffuse light, clamped to white.
    auto defaults = makePatch<TKPatchLighting>();
    // The default light is at the origin, in the sprite's own plane, so the white ambient light is
    // what makes this pixel white.
    addAll(defaults, {makeSprite(0, 0, 0.5f)});
    EXPECT_TRUE(near(pixelAt(renderOnce(makeComposition({defaults})), 32, 32), kWhite));
}

// A position that arrives through a connection lights the frame in which it arrives.
TEST_F(TKPatchRenderTest, LightingUsesTheInputsOfTheFrame)
{
    // The stored z of -1 would give black. The source sends 1 at time 0, so white in the first
    // frame proves that the connected value was used at once; at time 1 it sends -1, and a light
    // lagging one frame behind would still give white.
    auto lighting = makeLighting(kBlackColor, kWhiteColor, {0, 0, -1}, {makeSprite(0, 0, 0.5f)});
    auto z = TKPatchTestSource::make([](double time, int64_t) { return time < 0.5 ? 1.0 : -1.0; });
    auto composition = makeComposition({z, lighting});
    connect(composition->rootPatch(), z, TKPatchTestSource::ValueOutputPortKey, lighting, TKPatchLighting::ZPositionLight1InputPortKey);
    // One renderer draws both frames, so whatever the first leaves behind is present in the
    // second.
    auto renderer = TKRenderer::make(composition);
    EXPECT_TRUE(near(pixelAt(renderFrame(renderer, 0.0), 32, 32), kWhite));
    EXPECT_TRUE(near(pixelAt(renderFrame(renderer, 1.0), 32, 32), kBlack));
}

// After an inner Lighting the outer one's sub-patches draw with the outer light again; after the
// outer one, the renderer's descriptor and starting light are back.
TEST_F(TKPatchRenderTest, LightingNested)
{
    // Each light stands straight in front of its own sprite and has its own colour, so a pixel's
    // colour tells which light was in force when it was drawn. The sprites are placed apart: x
    // around -0.5 and 0.5, y around 0.5 and -0.6.
    auto inner = makeLighting(kBlackColor, TKColor(1, 0, 0, 1), {-0.5f, 0, 1}, {makeSprite(-0.5f, 0, 0.4f)});
    auto disabled = makeLighting(kBlackColor, TKColor(0, 0, 1, 1), {0, 0, 1}, {makeSprite(0, 0.5f, 0.3f)});
    disabled->setValueForInputKey(false, "Enable");
    auto innerProbe = std::make_shared<TKPatchTestLightProbe>();
    // The probe and the green sprite come after both inner Lightings, so they draw with what those
    // have put back.
    auto outer = makeLighting(kBlackColor, TKColor(0, 1, 0, 1), {0.5f, 0, 1},
                              {inner, disabled, innerProbe, makeSprite(0.5f, 0, 0.4f)});
    auto outerProbe = std::make_shared<TKPatchTestLightProbe>();
    const QImage frame = renderOnce(makeComposition({outer, outerProbe, makeSprite(0, -0.6f, 0.3f)}));

    EXPECT_TRUE(near(pixelAt(frame, column(-0.5f), 32), kRed)) << "inner";
    EXPECT_TRUE(near(pixelAt(frame, column(0.5f), 32), kGreen)) << "outer, after the inner ones";
    // There is no Clear in this composition, so black is the untouched background. A sprite drawn
    // with the disabled Lighting's light would be blue, and one drawn with the outer light would
    // be green.
    EXPECT_TRUE(near(pixelAt(frame, 32, row(0.5f)), kBlack)) << "disabled: nothing drawn";
    EXPECT_TRUE(near(pixelAt(frame, 32, row(-0.6f)), kWhite)) << "after the outer one";

    const auto inside = innerProbe->takeRecords();
    // One frame was rendered, so exactly one record is expected.
    ASSERT_EQ(inside.size(), 1u);
    // The same object, not just an equal one: the inner Lighting has to restore the outer
    // descriptor itself.
    EXPECT_EQ(inside[0].descriptor, outer->lightingDescriptor());
    EXPECT_EQ(inside[0].diffuse, (TKFloat4{0, 1, 0, 1}));
    EXPECT_EQ(inside[0].position, (TKFloat4{0.5f, 0, 1, 1}));
    EXPECT_EQ(inside[0].ambient, (TKFloat4{0, 0, 0, 1}));

    const auto after = outerProbe->takeRecords();
    ASSERT_EQ(after.size(), 1u);
    ASSERT_TRUE(after[0].descriptor);
    // Compared by contents, because frameBaseDescriptor() need not return the object the renderer
    // used.
    EXPECT_EQ(*after[0].descriptor, *frameBaseDescriptor());
    // The renderer's starting light is at (0, 1, 0.5), not at the origin as in a default Lighting,
    // so this tells the two apart.
    EXPECT_EQ(after[0].position, (TKFloat4{0, 1, 0.5f, 1}));
    EXPECT_EQ(after[0].diffuse, (TKFloat4{1, 1, 1, 1}));
    EXPECT_EQ(after[0].ambient, (TKFloat4{1, 1, 1, 1}));
}

// A Gradient binds its own record before a sprite inside the Lighting: the sprite's light stays.
TEST_F(TKPatchRenderTest, LightingKeepsItsLightBesideAGradient)
{
    auto gradient = makePatch<TKPatchGradient>();
    gradient->setColorCount(2);
    // Both colours are the same blue, so the gradient is plain and the corner pixel does not
    // depend on its direction.
    gradient->setValueForInputKey(TKColor(0, 0, 1, 1), TKPatchGradient::portKeyForColor(0));
    gradient->setValueForInputKey(TKColor(0, 0, 1, 1), TKPatchGradient::portKeyForColor(1));
    // The gradient comes first, so its record is bound before the sprite is drawn. The diffuse
    // light is pure green: a blue gradient lit by it would turn black, and the corner would no
    // longer be blue.
    auto lighting = makeLighting(kBlackColor, TKColor(0, 1, 0, 1), {0, 0, 1}, {gradient, makeSprite(0, 0, 0.5f)});
    const QImage frame = renderOnce(makeComposition({lighting}));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kGreen));
    EXPECT_TRUE(near(pixelAt(frame, 2, 2), kBlue)) << "the gradient is not lit";
}

// Values that are not numbers light nothing sensible but do not fail.
TEST_F(TKPatchRenderTest, LightingWithNonFiniteValues)
{
    const double nan = std::nan("");
    auto lighting = makeLighting(TKColor(nan, HUGE_VAL, 0, 1), TKColor(-HUGE_VAL, nan, 1, nan), {float(nan), HUGE_VALF, 0},
                                 {makeSprite(0, 0, 0.5f)});
    // The pixel inside the Lighting is not checked, since its colour has no meaningful value. What
    // must hold is that a frame is produced and that the sprite after the Lighting is still white.
    const QImage frame = renderOnce(makeComposition({lighting, makeSprite(0.6f, 0, 0.3f)}));
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(near(pixelAt(frame, column(0.6f), 32), kWhite));
}

// A shape of negative size is mirrored with its normals: lit on the side that faces the light,
// whichever faces are culled. Black ambient light, white diffuse light.
TEST_F(TKPatchRenderTest, LightingShapesOfNegativeSize)
{
    using Sphere = TKPatchSphere;
    using Cube = TKPatchCube;
    // Culling 1 removes the back faces and 0 turns culling off, as the case names below say. The
    // lambda returns the base pointer so that spheres and cubes fit in one table.
    const auto sphere = [](double diameter, int64_t culling) {
        auto patch = makePatch<Sphere>();
        patch->setValueForInputKey(diameter, Sphere::DiameterInputPortKey);
        patch->setValueForInputKey(culling, Sphere::FaceCullingInputPortKey);
        return TKPatchPtr(patch);
    };
    // With a depth of -1 the face that was at the back ends up in front. Its normal must turn from
    // -z to +z with it, or the face towards the light would be black.
    const auto cube = [](TKFloat3 size) {
        auto patch = makePatch<Cube>();
        patch->setValueForInputKey(double(size.x), Cube::WidthInputPortKey);
        patch->setValueForInputKey(double(size.y), Cube::HeightInputPortKey);
        patch->setValueForInputKey(double(size.z), Cube::DepthInputPortKey);
        // Mirrored, the cube's winding turns round: without culling its near faces show.
        patch->setValueForInputKey(int64_t(0), Cube::FaceCullingInputPortKey);
        return TKPatchPtr(patch);
    };
    // On a sphere of radius 0.5 the normal at x = 0.3 is about (0.6, 0, 0.8). Leaving perspective
    // aside, its product with the direction to this light is about 0.62, a pixel value near 157;
    // at x = -0.3 the product is negative and gives 0. Normals that were not mirrored with the
    // sphere would swap the two sides.
    const TKFloat3 fromTheRight{5, 0, 0.5f};
    const TKFloat3 fromTheFront{0, 0, 3};
    const struct {
        const char* name;
        TKPatchPtr shape;
        TKFloat3 light;
        float litX, darkX; // where the surface faces the light, and where it faces away
    } cases[] = {
        {"sphere", sphere(1, 1), fromTheRight, 0.3f, -0.3f},
        {"mirrored sphere, back faces culled", sphere(-1, 1), fromTheRight, 0.3f, -0.3f},
        {"mirrored sphere, no culling", sphere(-1, 0), fromTheRight, 0.3f, -0.3f},
        {"cube", cube({1, 1, 1}), fromTheFront, 0, 0.9f},
        {"cube mirrored in depth", cube({1, 1, -1}), fromTheFront, 0, 0.9f},
        {"cube mirrored on every axis", cube({-1, -1, -1}), fromTheFront, 0, 0.9f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lighting = makeLighting(kBlackColor, kWhiteColor, c.light, {c.shape});
        const QImage frame = renderOnce(makeComposition({lighting}));
        ASSERT_FALSE(frame.isNull());
        const Pixel lit = pixelAt(frame, column(c.litX), 32);
        const Pixel dark = pixelAt(frame, column(c.darkX), 32);
        // The limits are wide because the diffuse part varies with the angle: the test tells the
        // lit side from the dark one and does not fix exact shades. Red stands for all channels,
        // as the light is white.
        EXPECT_GT(lit.r, 100) << lit;
        EXPECT_LT(dark.r, 30) << dark;
    }
}
