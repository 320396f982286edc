// The 3D Transformation container: its ports, its local transform, and the model-view matrix its
// sub-patches draw with, nested, disabled, and driven by inputs that change per frame and per
// iteration.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchTransformation.h"
#include "TKPatchIterator.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

// The point enters as a column with w = 1, so translations count, and in a product a * b the
// matrix b acts on it first.
TKFloat4 apply(const TKFloat4x4& m, float x, float y, float z)
{
    return m * TKFloat4{x, y, z, 1};
}

::testing::AssertionResult nearMatrix(const std::optional<TKFloat4x4>& a, const TKFloat4x4& b)
{
    // An absent matrix is a failed assertion here, so the loop below may dereference the optional
    // freely.
    if (!a)
        return ::testing::AssertionFailure() << "no matrix";
    // The tolerance is absolute because sines and cosines of 90 degrees in float leave tiny
    // remainders where the exact matrix has zeros. The first element that differs ends the
    // comparison.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::abs(a->at(r, c) - b.at(r, c)) > 1e-5f)
                return ::testing::AssertionFailure() << "differs at row " << r << ", column " << c << ": " << a->at(r, c)
                                                     << " and " << b.at(r, c);
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(TKPatchTransformationTest, IdentityAndPorts)
{
    EXPECT_EQ(TKPatchTransformation::patchTypeIdentifier(), "teskComposer.patch.transformation");
    EXPECT_EQ(TKPatchTransformation::localizedName(), "3D Transformation");
    EXPECT_EQ(TKPatchTransformation::localizedDescription(), "This patch applies a 3D transformation to its subpatches");
    auto transformation = makePatch<TKPatchTransformation>();
    EXPECT_TRUE(transformation->canHaveSubpatches());
    EXPECT_EQ(transformation->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    // The setter must have no effect: a container that took the processor mode would fail the next
    // check.
    transformation->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(transformation->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    // The container mode update finds no consumer inside and leaves it a consumer.
    transformation->updateExecutionMode();
    EXPECT_EQ(transformation->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);

    // The order matters beyond this comparison: the loops below use the index k to pick the
    // expected default, the port's position and the matching accessor.
    const QStringList keys{"X Origin",   "Y Origin",   "Z Origin",   "X Translation", "Y Translation", "Z Translation",
                           "X Rotation", "Y Rotation", "Z Rotation", "X Scale",       "Y Scale",       "Z Scale"};
    EXPECT_EQ(transformation->sortedPropertyInputPortKeys(), keys);
    EXPECT_FALSE(transformation->sortedPropertyOutputPortKeys());
    // Twelve number ports plus Enable, which comes first. It is an ASSERT because the code below
    // indexes up to inputPorts()[12].
    ASSERT_EQ(transformation->inputPorts().size(), 13u);
    EXPECT_EQ(transformation->inputPorts()[0]->key(), "Enable");
    EXPECT_TRUE(transformation->outputPorts().empty());
    for (qsizetype k = 0; k < keys.size(); ++k) {
        const TKDictionaryPtr attributes = transformation->inputPortAttributes(keys[k]);
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->count(), 3);
        EXPECT_EQ(attributes->value(C::TKPortAttributeNameKey).string(), keys[k]);
        EXPECT_EQ(attributes->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeNumber);
        // Indices 9 to 11 are the three scales, which default to 1; the rest default to 0. A patch
        // left at its defaults therefore transforms nothing.
        EXPECT_EQ(attributes->value(C::TKPortAttributeDefaultValueKey).toDouble(), k >= 9 ? 1.0 : 0.0);
        // Enable takes index 0, so the port of keys[k] is one further on: "X Scale" is keys[9] and
        // inputPorts()[10].
        EXPECT_EQ(transformation->inputPorts()[size_t(k) + 1]->key(), keys[k]);
    }
    EXPECT_FALSE(transformation->inputPortAttributes("Enable"));
    // Listed in the order of keys, so an accessor bound to the wrong port shows up as a key
    // mismatch at its index.
    const std::vector<std::shared_ptr<TKPortNumber>> bound{
        transformation->xOriginInputPort(),      transformation->yOriginInputPort(),      transformation->zOriginInputPort(),
        transformation->xTranslationInputPort(), transformation->yTranslationInputPort(), transformation->zTranslationInputPort(),
        transformation->xRotationInputPort(),    transformation->yRotationInputPort(),    transformation->zRotationInputPort(),
        transformation->xScaleInputPort(),       transformation->yScaleInputPort(),       transformation->zScaleInputPort()};
    for (size_t k = 0; k < bound.size(); ++k) {
        ASSERT_TRUE(bound[k]);
        EXPECT_EQ(bound[k]->key(), keys[qsizetype(k)]);
    }

    // A port of another class under one of the keys is filed but binds nothing.
    auto bare = std::make_shared<TKPatchTransformation>();
    // This patch is constructed directly and not through makePatch. It has no ports of its own
    // yet, so the count of one is this boolean port alone.
    bare->addInputPort(TKPortBoolean::make(bare, "X Origin"));
    EXPECT_EQ(bare->inputPorts().size(), 1u);
    EXPECT_FALSE(bare->xOriginInputPort());
}

TEST(TKPatchTransformationTest, LocalTransform)
{
    // Defaults: the identity.
    EXPECT_TRUE(nearMatrix(TKPatchTransformation::localTransform(TKPatchTransformation::Values()), matrix_identity()));

    TKPatchTransformation::Values x90;
    x90.rotation = TKFloat3(90, 0, 0);
    // Angles are in degrees and turn counterclockwise seen from the positive end of the axis: a
    // quarter turn about x takes +y to +z.
    EXPECT_TRUE(nearPoint(apply(TKPatchTransformation::localTransform(x90), 0, 1, 0), 0, 0, 1));
    TKPatchTransformation::Values z90;
    z90.rotation = TKFloat3(0, 0, 90);
    EXPECT_TRUE(nearPoint(apply(TKPatchTransformation::localTransform(z90), 1, 0, 0), 0, 1, 0));
    // Z first, then Y, then X: (1, 0, 0) -> (0, 1, 0) by Z, stays by Y (about y), -> (0, 0, 1) by X.
    TKPatchTransformation::Values zx;
    zx.rotation = TKFloat3(90, 90, 90);
    // The sign of z tells the order of the turns. With X first, the point would stay at (1, 0, 0),
    // go to (0, 0, -1) by Y and stay there by Z.
    EXPECT_TRUE(nearPoint(apply(TKPatchTransformation::localTransform(zx), 1, 0, 0), 0, 0, 1));

    // The origin alone has no effect; the scale acts about the local origin.
    TKPatchTransformation::Values origin;
    origin.origin = TKFloat3(1, 0, 0);
    EXPECT_TRUE(nearMatrix(TKPatchTransformation::localTransform(origin), matrix_identity()));
    origin.scale = TKFloat3(2, 1, 1);
    // If the scale acted about the origin point (1, 0, 0), that point would stay where it is;
    // about the local zero its x doubles to 2.
    EXPECT_TRUE(nearPoint(apply(TKPatchTransformation::localTransform(origin), 1, 0, 0), 2, 0, 0));
    // Rotation about the origin point, then the translation.
    TKPatchTransformation::Values about;
    about.origin = TKFloat3(1, 0, 0);
    about.rotation = TKFloat3(0, 0, 90);
    about.translation = TKFloat3(0, 0, -1);
    // Step by step: (2, 0, 0) less the origin is (1, 0, 0), the turn gives (0, 1, 0), adding the
    // origin back gives (1, 1, 0), and the translation ends at (1, 1, -1).
    EXPECT_TRUE(nearPoint(apply(TKPatchTransformation::localTransform(about), 2, 0, 0), 1, 1, -1));
}

TEST(TKPatchTransformationTest, RenderWithoutContextDoesNothing)
{
    auto transformation = makePatch<TKPatchTransformation>();
    auto quad = TKPatchTestQuad::make(TKColor::white());
    auto composition = makeComposition({transformation});
    addAll(transformation, {quad});
    // The empty dictionary carries no render context, so the call must return false before it
    // reaches the quad inside.
    EXPECT_FALSE(transformation->render(0, 0, TKDictionary::make()));
    EXPECT_EQ(quad->executions(), 0);
    // The base render was not called either: the patch renders at that time later.
    EXPECT_NE(transformation->lastRenderTime(), 0.0);
}

// Two transformations nested: the inner quad draws with outer x inner, the outer one with the outer
// matrix, and after both pops the parent's matrix is back.
TEST_F(TKPatchRenderTest, NestedTransformationsMoveTheirDrawing)
{
    auto outer = makePatch<TKPatchTransformation>();
    outer->setValueForInputKey(0.5, TKPatchTransformation::XTranslationInputPortKey);
    auto inner = makePatch<TKPatchTransformation>();
    inner->setValueForInputKey(90.0, TKPatchTransformation::ZRotationInputPortKey);
    inner->setValueForInputKey(0.5, TKPatchTransformation::YTranslationInputPortKey);
    // At (0.25, 0) in the inner frame: turned to (0, 0.25), moved to (0, 0.75), then to (0.5, 0.75).
    auto innerQuad = TKPatchTestQuad::make(TKColor(0, 1, 0, 1), 0.125f, 0.25f, 0);
    auto outerQuad = TKPatchTestQuad::make(TKColor(1, 0, 0, 1), 0.125f);
    auto after = TKPatchTestQuad::make(TKColor(0, 0, 1, 1), 0.125f, -0.5f, -0.5f);
    // The last quad is a sibling that draws once the outer container is done, so it sees whatever
    // matrix the pops left behind.
    auto composition = makeComposition({outer, after});
    addAll(outer, {outerQuad, inner});
    addAll(inner, {innerQuad});

    const QImage frame = renderOnce(composition);

    const TKFloat4x4 outerMatrix = matrix_translation(TKFloat3(0.5f, 0, 0));
    TKPatchTransformation::Values innerValues;
    innerValues.translation = TKFloat3(0, 0.5f, 0);
    innerValues.rotation = TKFloat3(0, 0, 90);
    // The parent's matrix stands on the left, so a point goes through the inner transform first
    // and the outer one second.
    const TKFloat4x4 innerMatrix = outerMatrix * TKPatchTransformation::localTransform(innerValues);
    // takeMatrices hands over the matrices recorded since the last call, one per draw. The size is
    // asserted first because the checks after it index the result.
    const auto innerSeen = innerQuad->takeMatrices();
    ASSERT_EQ(innerSeen.size(), 1u);
    EXPECT_TRUE(nearMatrix(innerSeen[0], innerMatrix));
    // This also fixes the order inside one patch: were the inner translation applied before its
    // turn, the point would land at (0, 0.25) instead.
    EXPECT_TRUE(nearPoint(apply(*innerSeen[0], 0.25f, 0, 0), 0.5f, 0.75f, 0));
    const auto outerSeen = outerQuad->takeMatrices();
    ASSERT_EQ(outerSeen.size(), 1u);
    EXPECT_TRUE(nearMatrix(outerSeen[0], outerMatrix));
    const auto afterSeen = after->takeMatrices();
    ASSERT_EQ(afterSeen.size(), 1u);
    EXPECT_TRUE(nearMatrix(afterSeen[0], matrix_identity()));

    // Pixels: 32 per unit, rows from the top.
    EXPECT_TRUE(near(pixelAt(frame, 48, 8), kGreen));            // inner quad at (0.5, 0.75)
    // A point (x, y) lies at column 32 + 32x and row 32 - 32y, so (0.5, 0) is pixel (48, 32) and
    // (-0.5, -0.5) is pixel (16, 48).
    EXPECT_TRUE(near(pixelAt(frame, 48, 32), Pixel{255, 0, 0, 255})); // outer quad at (0.5, 0)
    EXPECT_TRUE(near(pixelAt(frame, 16, 48), Pixel{0, 0, 255, 255}));  // after both, unmoved
    // The red quad would cover the centre if its translation were lost.
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kBlack));
    // The quad's size of 0.125 reaches 4 pixels to either side of its centre: around column 48 it
    // starts at 44, so 45 is inside and 42 outside.
    EXPECT_TRUE(near(pixelAt(frame, 45, 8), kGreen));
    EXPECT_TRUE(near(pixelAt(frame, 42, 8), kBlack));
}

// The billboard draws in the target's own coordinates: transformations around it do not move it.
TEST_F(TKPatchRenderTest, BillboardIsNotMovedByTransformations)
{
    auto transformation = makePatch<TKPatchTransformation>();
    transformation->setValueForInputKey(0.5, TKPatchTransformation::XTranslationInputPortKey);
    auto billboard = makePatch<TKPatchBillboard>();
    billboard->setValueForInputKey(0.25, TKPatchBillboard::WidthInputPortKey);
    billboard->imageInputPort()->setValue(TKValue(TKMetalImage::fromImage(solidImage(4, 4, Qt::green))));
    auto composition = makeComposition({transformation});
    addAll(transformation, {billboard});
    const QImage frame = renderOnce(composition);
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kGreen));
    // A shift by 0.5 would have put the billboard's centre here, 16 columns to the right.
    EXPECT_TRUE(near(pixelAt(frame, 48, 32), kBlack));
}

// Without a model-view matrix in the context the push works from the identity and the pop leaves
// the identity; a disabled container still pushes and pops, back to back.
TEST_F(TKPatchRenderTest, TransformationWithoutMatrixOrDisabled)
{
    // It must come first in the composition: it empties the matrix in the context that the patches
    // after it draw with.
    auto clearMatrix = TKPatchTestContextEditor::make([](TKRenderContext& context) { context.modelViewMatrix.reset(); });
    auto transformation = makePatch<TKPatchTransformation>();
    transformation->setValueForInputKey(0.5, TKPatchTransformation::XTranslationInputPortKey);
    auto inside = TKPatchTestQuad::make(TKColor(0, 1, 0, 1), 0.125f);
    auto after = TKPatchTestQuad::make(TKColor(0, 0, 1, 1), 0.125f, -0.5f, 0);
    auto composition = makeComposition({clearMatrix, transformation, after});
    addAll(transformation, {inside});
    auto renderer = TKRenderer::make(composition);

    renderFrame(renderer, 0.0);
    auto seen = inside->takeMatrices();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(nearMatrix(seen[0], matrix_translation(TKFloat3(0.5f, 0, 0))));
    seen = after->takeMatrices();
    ASSERT_EQ(seen.size(), 1u);
    // nearMatrix fails on an absent matrix, so this shows that the pop stores an identity and does
    // not put the empty state back.
    EXPECT_TRUE(nearMatrix(seen[0], matrix_identity()));

    // The patch is switched off under the same renderer, so the next frame has to pick up the
    // change.
    transformation->setValueForInputKey(false, TKPatch::EnableInputPortKey);
    const QImage frame = renderFrame(renderer, 1.0);
    EXPECT_TRUE(inside->takeMatrices().empty());
    // The single execution is the one from the first frame; the disabled container did not run its
    // quad again.
    EXPECT_EQ(inside->executions(), 1);
    seen = after->takeMatrices();
    ASSERT_EQ(seen.size(), 1u);
    // The matrix was cleared again at the start of this frame, so the identity seen here comes
    // from the disabled container's own push and pop.
    EXPECT_TRUE(nearMatrix(seen[0], matrix_identity()));
    EXPECT_TRUE(near(pixelAt(frame, 16, 32), Pixel{0, 0, 255, 255}));
    // The inner quad was drawn here in the first frame, at x = 0.5; now nothing may be left of it.
    EXPECT_TRUE(near(pixelAt(frame, 48, 32), kBlack));
}

// A translation fed by a source that changes every frame: each frame uses its own value, not the
// previous frame's.
TEST_F(TKPatchRenderTest, TransformationUsesThisFramesValues)
{
    // Times 1, 2 and 3 give 0.25, 0.5 and 0.75, so no two frames share a translation and a value
    // that lags by a frame is caught.
    auto source = TKPatchTestSource::make([](double time, int64_t) { return time / 4.0; });
    auto transformation = makePatch<TKPatchTransformation>();
    auto quad = TKPatchTestQuad::make(TKColor(0, 1, 0, 1), 0.125f);
    auto composition = makeComposition({source, transformation});
    addAll(transformation, {quad});
    connect(composition->rootPatch(), source, TKPatchTestSource::ValueOutputPortKey, transformation,
            TKPatchTransformation::XTranslationInputPortKey);
    auto renderer = TKRenderer::make(composition);

    for (const double time : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(time);
        const QImage frame = renderFrame(renderer, time);
        const auto seen = quad->takeMatrices();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(nearMatrix(seen[0], matrix_translation(TKFloat3(float(time / 4.0), 0, 0))));
        // The centre moves 8 columns per frame: 40, 48, 56. The quad reaches only 4 columns either
        // way, so one drawn with the previous frame's value would miss this pixel.
        EXPECT_TRUE(near(pixelAt(frame, 32 + int(time * 8), 32), kGreen));
    }
}

// Inside an iterator each iteration uses its own values.
TEST_F(TKPatchRenderTest, TransformationInsideAnIteratorUsesThisIterationsValues)
{
    auto iterator = makePatch<TKPatchIterator>();
    iterator->setValueForInputKey(int64_t(3), TKPatchIterator::CountInputPortKey);
    // Iterations 0, 1 and 2 give -0.5, 0 and 0.5.
    auto source = TKPatchTestSource::make([](double, int64_t iteration) { return -0.5 + 0.5 * double(iteration); });
    auto transformation = makePatch<TKPatchTransformation>();
    auto quad = TKPatchTestQuad::make(TKColor(0, 1, 0, 1), 0.125f);
    auto composition = makeComposition({iterator});
    addAll(iterator, {source, transformation});
    addAll(transformation, {quad});
    // The connection belongs to the iterator, the direct parent of both patches, and not to the
    // root as in the test above.
    connect(iterator, source, TKPatchTestSource::ValueOutputPortKey, transformation, TKPatchTransformation::YTranslationInputPortKey);
    auto renderer = TKRenderer::make(composition);

    // The second frame checks that iteration 0 starts again from -0.5 and does not keep the 0.5
    // that the last iteration left.
    for (const double time : {0.0, 1.0}) {
        SCOPED_TRACE(time);
        const QImage frame = renderFrame(renderer, time);
        const auto seen = quad->takeMatrices();
        // One matrix per iteration, in the order of the iterations, so index k below is also the
        // iteration number.
        ASSERT_EQ(seen.size(), 3u);
        for (size_t k = 0; k < seen.size(); ++k)
            EXPECT_TRUE(nearMatrix(seen[k], matrix_translation(TKFloat3(0, -0.5f + 0.5f * float(k), 0)))) << k;
        // Rows grow downwards, so y = -0.5, 0 and 0.5 lie at rows 48, 32 and 16.
        for (const int y : {48, 32, 16})
            EXPECT_TRUE(near(pixelAt(frame, 32, y), kGreen)) << y;
        // Row 40 lies in the gap between the quads around rows 32 and 48, each reaching 4 rows, so
        // the three are separate and not one smear.
        EXPECT_TRUE(near(pixelAt(frame, 32, 40), kBlack));
    }
}
