// Settings that an inspector changes on the main thread while frames are evaluated and drawn on
// other threads (the ThreadSanitizer run checks that nothing races).

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchGradient.h"
#include "Patches/Geometry/TKPatchLine.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchMeshLoader.h"


using namespace tkpatchtest;

namespace {

class TKPatchSettingsThreadingTest : public TKPatchRenderTest {};

} // namespace

TEST_F(TKPatchSettingsThreadingTest, SettingsChangeEveryFrameWhileFramesAreInFlight)
{
    auto billboard = makePatch<TKPatchBillboard>();
    billboard->setValueForInputKey(TKValue(TKMetalImage::fromImage(solidImage(8, 8, Qt::red))),
                                   TKPatchBillboard::ImageInputPortKey);
    auto loader = makePatch<TKPatchMeshLoader>();
    loader->setMeshPath(modelFixture("cube.obj"));
    auto gradient = makePatch<TKPatchGradient>();
    auto line = makePatch<TKPatchLine>();
    auto renderer = TKRenderer::make(makeComposition({gradient, loader, billboard, line}));
    makeLayer(32, 32);

    // What the inspectors do, once per frame started.
    const TKBillboardSizeMode modes[] = {TKBillboardSizeMode::realSize, TKBillboardSizeMode::customSize,
                                        TKBillboardSizeMode::autoWidth, TKBillboardSizeMode::autoHeight};
    EXPECT_EQ(playFramesWhile(renderer, 90, [&](int started) {
        billboard->setSizeMode(modes[started % 4]);
        loader->setMeshPath(modelFixture(started % 2 ? "triangle.obj" : "cube.obj"));
        gradient->setColorCount(2 + started % 4);
        line->setPixelRenderMode(started % 2 ? PixelRenderMode::fixed : PixelRenderMode::dynamic);
        EXPECT_EQ(billboard->sizeMode(), modes[started % 4]);
        EXPECT_EQ(gradient->colorCount(), 2 + started % 4);
        EXPECT_FALSE(loader->meshPath().isEmpty());
    }), 0);
}
