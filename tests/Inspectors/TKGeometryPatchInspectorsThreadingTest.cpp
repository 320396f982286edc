// The sphere's count fields and the line's mode picker edit their patches while the composition
// plays on its composition thread: the counts are stored under the graph lock and the shape makes
// its new mesh on the composition thread. Run under ThreadSanitizer too.

#include "TKInspectorTestSupport.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Inspectors/TKPatchLineInspectorView.h"
#include "Inspectors/TKPrimitiveInspectorView.h"
#include "Maker/ZRPicker.h"
#include "Patches/Geometry/TKPatchSphere.h"
#include "TKComposition.h"
#include "TKPatchRoot.h"
#include "TKView.h"
#include "TKViewDelegateProtocol.h"

#include "GPU/Device.h"

#include <gtest/gtest.h>

#include <QLineEdit>

using namespace tkinspectortest;

namespace {

class TKGeometryPatchInspectorsThreadingTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(TKGeometryPatchInspectorsThreadingTest, TypingCountsAndSwitchingTheModeWhileTheCompositionPlays)
{
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << gpu::Device::lastError();

    const auto sphere = std::make_shared<TKPatchSphere>();
    const auto line = std::make_shared<TKPatchLine>();
    const auto composition = compositionOf({sphere, line});
    ASSERT_TRUE(composition);
    const auto sphereView = inspectorFor<TKPrimitiveInspectorView>(sphere);
    const auto lineView = inspectorFor<TKPatchLineInspectorView>(line);
    ASSERT_TRUE(sphereView && lineView);
    ASSERT_TRUE(showActive(*sphereView));

    TKView view;
    const auto counter = std::make_shared<FrameCounter>();
    ASSERT_TRUE(startPlaying(view, composition, counter));

    QLineEdit& slices = *sphereView->numberOfSlicesField();
    QLineEdit& stacks = *sphereView->numberOfStacksField();
    ZRPicker& mode = *lineView->pixelRenderModePicker();
    const int start = counter->frames.load();
    int round = 0;
    for (; round < 40 || counter->frames.load() < start + 10; ++round) {
        retype(slices, QString::number(3 + round % 40));
        retype(stacks, QString::number(2 + (round * 7) % 30));
        Q_EMIT mode.activated(round % 2);
        QCoreApplication::processEvents();
        ASSERT_LT(round, 100000) << "the composition stopped rendering";
    }
    const int64_t typedSlices = 3 + (round - 1) % 40;
    const int64_t typedStacks = 2 + ((round - 1) * 7) % 30;
    EXPECT_EQ(sphere->numberOfSlices(), typedSlices);
    EXPECT_EQ(sphere->numberOfStacks(), typedStacks);
    EXPECT_EQ(line->pixelRenderMode(), (round - 1) % 2 == 1 ? PixelRenderMode::fixed : PixelRenderMode::dynamic);

    // The frame begun after the last edit draws the typed counts.
    const int edited = counter->frames.load();
    ASSERT_TRUE(processUntil([&] { return counter->frames.load() >= edited + 2; }));
    const auto mesh = sphere->mesh();
    view.shutDown();
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->slices, typedSlices);
    EXPECT_EQ(mesh->stacks, typedStacks);
}
