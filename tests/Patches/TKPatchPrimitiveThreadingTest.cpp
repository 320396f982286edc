// Slice and stack counts changed on the main thread while frames are evaluated and drawn on other
// threads (the ThreadSanitizer run checks that nothing races).

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchCone.h"
#include "Patches/Geometry/TKPatchSphere.h"


using namespace tkpatchtest;

namespace {

class TKPatchPrimitiveThreadingTest : public TKPatchRenderTest {};

} // namespace

TEST_F(TKPatchPrimitiveThreadingTest, CountsChangeWhileFramesPlay)
{
    auto sphere = makePatch<TKPatchSphere>();
    auto cone = makePatch<TKPatchCone>();
    cone->setValueForInputKey(0.5, TKPatchPrimitive::XPositionInputPortKey);
    auto renderer = TKRenderer::make(makeComposition({sphere, cone}));
    makeLayer(32, 32);

    // What the inspector does, once per frame started, and what it reads back.
    EXPECT_EQ(playFramesWhile(renderer, 60, [&](int started) {
        sphere->setNumberOfSlices(3 + started % 7);
        sphere->setNumberOfStacks(2 + started % 5);
        cone->setNumberOfStacks(1 + started % 3);
        EXPECT_EQ(sphere->numberOfSlices(), 3 + started % 7);
        if (const auto mesh = sphere->mesh()) {
            EXPECT_GE(mesh->slices, 3);
        }
    }), 0);

    // The frame after the last change draws the last counts.
    sphere->setNumberOfSlices(5);
    sphere->setNumberOfStacks(3);
    renderFrame(renderer, 10);
    ASSERT_TRUE(sphere->mesh());
    EXPECT_EQ(sphere->mesh()->slices, 5);
    EXPECT_EQ(sphere->mesh()->stacks, 3);
    EXPECT_EQ(sphere->mesh()->vertexCount, 6u * 4u);
}
