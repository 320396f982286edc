// The Billboard, Gradient and Clear panels edit their patches while the composition plays on its
// composition thread: size modes and colour counts rebuild ports between frames, never during
// one. Run under ThreadSanitizer too.

#include "TKInspectorTestSupport.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Inspectors/TKBillboardInspectorView.h"
#include "Inspectors/TKClearInspectorView.h"
#include "Inspectors/TKGradientInspectorView.h"
#include "Maker/ZRPicker.h"
#include "TKComposition.h"
#include "TKPatchRoot.h"
#include "TKView.h"
#include "TKViewDelegateProtocol.h"

#include "GPU/Device.h"

#include <gtest/gtest.h>

#include <QCheckBox>

#include <atomic>

using namespace tkinspectortest;

namespace {

class TKRenderPatchInspectorsThreadingTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(TKRenderPatchInspectorsThreadingTest, PanelsEditWhileTheCompositionPlays)
{
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << gpu::Device::lastError();

    const auto clear = std::make_shared<TKPatchClear>();
    const auto gradient = std::make_shared<TKPatchGradient>();
    const auto billboard = std::make_shared<TKPatchBillboard>();
    const auto composition = compositionOf({clear, gradient, billboard});
    ASSERT_TRUE(composition);
    const auto clearView = inspectorFor<TKClearInspectorView>(clear);
    const auto gradientView = inspectorFor<TKGradientInspectorView>(gradient);
    const auto billboardView = inspectorFor<TKBillboardInspectorView>(billboard);
    ASSERT_TRUE(clearView && gradientView && billboardView);

    TKView view;
    const auto counter = std::make_shared<FrameCounter>();
    ASSERT_TRUE(startPlaying(view, composition, counter));

    // Picks go through the pickers' activation, as a chosen menu item does.
    ZRPicker& sizeMode = *billboardView->sizeModePicker();
    ZRPicker& colorCount = *gradientView->colorCountPicker();
    const int start = counter->frames.load();
    for (int round = 0; round < 120 || counter->frames.load() < start + 20; ++round) {
        Q_EMIT sizeMode.activated(round % sizeMode.count());
        Q_EMIT colorCount.activated((round * 7) % colorCount.count());
        clearView->clearColorBufferToggle()->click();
        clearView->clearDepthBufferToggle()->click();
        QCoreApplication::processEvents(); // refreshes read the settings here
        ASSERT_LT(round, 100000) << "the composition stopped rendering";
    }
    view.shutDown();

    EXPECT_EQ(billboard->sizeMode(), TKBillboardSizeModeFromRawValue(sizeMode.value().value_or(-1)));
    EXPECT_EQ(gradient->colorCount(), colorCount.value());
    EXPECT_EQ(clear->clearColorBuffer(), clearView->clearColorBufferToggle()->isChecked());
}
