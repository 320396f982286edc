// The Stereoscope: its port, the eye projections, and frames that alternate between the eyes,
// with the render state put back after its sub-patches.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchGrid.h"
#include "Patches/Render/TKPatchStereoscope.h"
#include "TKPortBoolean.h"

#include "GPU/Function.h"

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

// Sets the distance through the keyed input port before the sub-patches are added, so a test gets
// a stereoscope ready to place in a composition.
std::shared_ptr<TKPatchStereoscope> makeStereoscope(double eyeDistance, const std::vector<TKPatchPtr>& patches)
{
    auto stereoscope = makePatch<TKPatchStereoscope>();
    stereoscope->setValueForInputKey(eyeDistance, TKPatchStereoscope::EyeDistanceInputPortKey);
    addAll(stereoscope, patches);
    return stereoscope;
}

} // namespace

TEST(TKPatchStereoscopeTest, IdentityAndPort)
{
    EXPECT_EQ(TKPatchStereoscope::patchTypeIdentifier(), "teskComposer.patch.stereoscope");
    EXPECT_EQ(TKPatchStereoscope::localizedName(), "Stereoscope");
    EXPECT_EQ(TKPatchStereoscope::localizedDescription(), "");
    auto stereoscope = makePatch<TKPatchStereoscope>();
    EXPECT_TRUE(stereoscope->canHaveSubpatches());
    EXPECT_EQ(stereoscope->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    // The consumer mode is fixed: asking for provider is ignored, and the getter still answers
    // consumer.
    stereoscope->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(stereoscope->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_TRUE(stereoscope->leftEye());
    // The descriptor does not exist before a frame has been drawn; the alternating test finds it
    // after rendering.
    EXPECT_FALSE(stereoscope->pipelineStateDescriptor());
    EXPECT_EQ(stereoscope->sortedPropertyInputPortKeys(), QStringList{"Eye Distance"});
    EXPECT_FALSE(stereoscope->sortedPropertyOutputPortKeys());
    const TKDictionaryPtr table = stereoscope->inputPortAttributes("Eye Distance");
    ASSERT_TRUE(table);
    // The count covers one entry more than the type and the default value compared below.
    EXPECT_EQ(table->count(), 3);
    EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeNumber);
    EXPECT_EQ(table->value(C::TKPortAttributeDefaultValueKey).toDouble(), 0.03);
    // "Enable" can be set on this patch, as the disabled test does, but the patch's own attribute
    // table does not describe it.
    EXPECT_FALSE(stereoscope->inputPortAttributes("Enable"));
    ASSERT_TRUE(stereoscope->eyeDistanceInputPort());
    EXPECT_DOUBLE_EQ(stereoscope->eyeDistanceInputPort()->getDoubleValue(), 0.03);
}

TEST(TKPatchStereoscopeTest, EyeProjections)
{
    const TKFloat4x4 identity = matrix_identity();
    // No distance: both eyes see the scene moved 3 units away.
    for (const bool left : {true, false}) {
        // With distance 0 the point (0.5, 0.25, 0) keeps its x and y and lands at z = -3,
        // whichever eye is asked for.
        const TKFloat4 p = TKPatchStereoscope::eyeProjection(identity, 0, left) * TKFloat4{0.5f, 0.25f, 0, 1};
        EXPECT_FLOAT_EQ(p.x, 0.5f);
        EXPECT_FLOAT_EQ(p.y, 0.25f);
        EXPECT_FLOAT_EQ(p.z, -3.0f);
    }
    // The eyes see the origin on opposite sides, mirrored.
    const TKFloat4 left = TKPatchStereoscope::eyeProjection(identity, 0.5f, true) * TKFloat4{0, 0, 0, 1};
    const TKFloat4 right = TKPatchStereoscope::eyeProjection(identity, 0.5f, false) * TKFloat4{0, 0, 0, 1};
    EXPECT_LT(left.x, -0.4f);
    EXPECT_NEAR(left.x, -right.x, 1e-6f);
    EXPECT_NEAR(left.z, right.z, 1e-6f);
    // cos(0.25) is about 0.969, so x is about -0.484: slightly less than the distance of 0.5, yet
    // beyond the -0.4 bound above.
    EXPECT_NEAR(left.x, -0.5f * std::cos(0.25f), 1e-6f);
    // The previous projection applies last.
    const TKFloat4x4 scale = matrix_scale(TKFloat3(2, 2, 2));
    // The origin shows the order of the product. Scaling it first would leave it at the origin and
    // give left.x again; scaling after the eye's shift doubles x to about -0.969.
    const TKFloat4 scaled = TKPatchStereoscope::eyeProjection(scale, 0.5f, true) * TKFloat4{0, 0, 0, 1};
    EXPECT_NEAR(scaled.x, 2 * left.x, 1e-6f);
}

TEST(TKPatchStereoscopeTest, RenderWithoutContextRendersNothing)
{
    auto quad = TKPatchTestQuad::make(TKColor::white());
    auto stereoscope = makeStereoscope(0.03, {quad});
    auto composition = makeComposition({stereoscope});
    // Empty arguments hold no render context, so render fails before it reaches the sub-patch, and
    // the eye does not flip as it does after a rendered frame.
    EXPECT_FALSE(stereoscope->render(0, 0, TKDictionary::make()));
    EXPECT_EQ(quad->executions(), 0);
    EXPECT_TRUE(stereoscope->leftEye());
}

// A white grid seen through the stereo fragment function: red for the left eye, cyan for the
// right, shifted towards each eye's side.
TEST_F(TKPatchRenderTest, StereoscopeAlternatesEyesFromFrameToFrame)
{
    auto stereoscope = makeStereoscope(0.5, {makePatch<TKPatchGrid>()});
    auto renderer = TKRenderer::make(makeComposition({stereoscope}));
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        const bool left = frame % 2 == 0;
        // Read before rendering, leftEye tells which eye the coming frame draws. Each frame flips
        // it, so even frames are left and odd ones right.
        EXPECT_EQ(stereoscope->leftEye(), left);
        const QImage image = renderFrame(renderer, frame / 60.0);
        // The unit square is about 12 pixels wide, 5.5 pixels off the middle towards the eye.
        EXPECT_TRUE(near(pixelAt(image, left ? 25 : 38, 32), left ? kRed : kCyan));
        // Columns 25 and 38 mirror each other about the middle, so the column lit for one eye must
        // be black for the other. The left square spans roughly columns 20.5 to 32.5, which leaves
        // 38 outside.
        EXPECT_TRUE(near(pixelAt(image, left ? 38 : 25, 32), kBlack));
        // Row 20 is 12 pixels from the middle, while the square reaches only about 6, so it stays
        // black for both eyes.
        EXPECT_TRUE(near(pixelAt(image, 32, 20), kBlack));
    }
    const auto descriptor = stereoscope->pipelineStateDescriptor();
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->label, "stereoscopePipelineStateDescriptor");
    ASSERT_TRUE(descriptor->fragmentFunction);
    EXPECT_EQ(descriptor->fragmentFunction->name(), "stereoscopeFragmentShader");
}

TEST_F(TKPatchRenderTest, StereoscopePutsTheRenderStateBack)
{
    // After the stereoscope a grid draws in full colour, at its place in the frame's projection.
    auto after = makePatch<TKPatchGrid>();
    // With the middle at 32, -0.5 across and 0.5 up put this grid's centre at pixel (16, 16),
    // clear of the stereoscope's square. A leftover eye projection would move it and a leftover
    // fragment function would tint it.
    after->setValueForInputKey(-0.5, TKPatchGrid::XPositionInputPortKey);
    after->setValueForInputKey(0.5, TKPatchGrid::YPositionInputPortKey);
    after->setValueForInputKey(0.25, TKPatchGrid::WidthInputPortKey);
    after->setValueForInputKey(0.25, TKPatchGrid::HeightInputPortKey);
    auto stereoscope = makeStereoscope(0.03, {makePatch<TKPatchGrid>()});
    auto renderer = TKRenderer::make(makeComposition({stereoscope, after}));
    for (int frame = 0; frame < 2; ++frame) {
        const QImage image = renderFrame(renderer, frame);
        EXPECT_TRUE(near(pixelAt(image, 16, 16), kWhite)) << frame;
        // At 0.03 the shift is only about a third of a pixel (5.5 * 0.03 / 0.5), so the middle is
        // covered for both eyes and colour alone tells them apart.
        EXPECT_TRUE(near(pixelAt(image, 32, 32), frame == 0 ? kRed : kCyan)) << frame;
    }
}

TEST_F(TKPatchRenderTest, StereoscopeDisabledStillAlternates)
{
    auto quad = TKPatchTestQuad::make(TKColor::white());
    auto stereoscope = makeStereoscope(0.03, {quad});
    stereoscope->setValueForInputKey(false, TKPatch::EnableInputPortKey);
    ASSERT_FALSE(stereoscope->getBoolValueForInputKey(TKPatch::EnableInputPortKey));
    auto renderer = TKRenderer::make(makeComposition({stereoscope}));
    const QImage image = renderFrame(renderer, 0);
    EXPECT_TRUE(near(pixelAt(image, 32, 32), kBlack));
    EXPECT_EQ(quad->executions(), 0);
    // The eye flips although nothing was drawn and the sub-patch did not run, so the alternation
    // keeps step with the frames while the patch is disabled.
    EXPECT_FALSE(stereoscope->leftEye());
    renderFrame(renderer, 1);
    EXPECT_TRUE(stereoscope->leftEye());
}
