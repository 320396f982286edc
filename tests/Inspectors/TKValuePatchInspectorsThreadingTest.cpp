// The Input Splitter, Multiplexer and String Printer panels rebuild their patches' ports while the
// composition plays: the type, the count and the format change between frames, never during one.
// Run under ThreadSanitizer too.

#include "TKInspectorTestSupport.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Inspectors/PortTypeSelectorView.h"
#include "Inspectors/TKMultiplexerInspectorView.h"
#include "Inspectors/TKPatchStringFormatInspectorView.h"
#include "Inspectors/TKSplitterInspectorView.h"
#include "Maker/ZRPicker.h"
#include "Patches/Render/TKPatchClear.h"
#include "TKComposition.h"
#include "TKPatchRoot.h"
#include "TKView.h"
#include "TKViewDelegateProtocol.h"

#include "GPU/Device.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace tkinspectortest;

namespace {

class TKValuePatchInspectorsThreadingTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(TKValuePatchInspectorsThreadingTest, PanelsRebuildPortsWhileTheCompositionPlays)
{
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << gpu::Device::lastError();

    // The clear is the only patch here without a panel; it sits at the end of the chain so that
    // the three patches before it are evaluated while their ports change.
    const auto clear = std::make_shared<TKPatchClear>();
    const auto splitter = std::make_shared<TKPatchSplitter>();
    const auto multiplexer = std::make_shared<TKPatchMultiplexer>();
    const auto printer = std::make_shared<TKPatchStringFormat>();
    const auto composition = compositionOf({clear, splitter, multiplexer, printer});
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();
    // The chain the clear pulls each frame: printer -> splitter -> multiplexer -> clear.
    root->connect(outputPortOf(*printer, TKPatchStringFormat::ResultOutputPortKey), splitter->getPortForInputKey(TKPatchSplitter::InputPortKey));
    // "Input 0" survives every count the loop picks, because the count picker offers nothing below
    // 2.
    root->connect(outputPortOf(*splitter, TKPatchSplitter::OutputPortKey), multiplexer->getPortForInputKey(QStringLiteral("Input 0")));
    root->connect(outputPortOf(*multiplexer, TKPatchMultiplexer::OutputPortKey), clear->getPortForInputKey(QStringLiteral("Color")));

    const auto splitterView = inspectorFor<TKSplitterInspectorView>(splitter);
    const auto multiplexerView = inspectorFor<TKMultiplexerInspectorView>(multiplexer);
    const auto printerView = inspectorFor<TKPatchStringFormatInspectorView>(printer);
    ASSERT_TRUE(splitterView && multiplexerView && printerView);

    TKView view;
    const auto counter = std::make_shared<FrameCounter>();
    ASSERT_TRUE(startPlaying(view, composition, counter));

    ZRPicker& type = *splitterView->typeSelector()->picker();
    ZRPicker& count = *multiplexerView->inputCountPicker();
    // These formats hold 1, 2, 0 and 3 placeholders, so each round asks for a different number of
    // String inputs than the round before, including none.
    const QStringList formats = {QStringLiteral("%@"), QStringLiteral("%@ and %@"), QStringLiteral("none"), QStringLiteral("%@%@%@")};
    const int start = counter->frames.load();
    // The loop ends only when both goals are met: at least 120 rounds of edits, and at least 20
    // frames drawn since it began. A fast loop on a slow renderer therefore keeps editing until
    // enough frames have overlapped with it.
    for (int round = 0; round < 120 || counter->frames.load() < start + 20; ++round) {
        Q_EMIT type.activated(round % type.count());
        // Stepping by 7 makes the count jump rather than creep: rows 0, 7, 14 and so on to 119 in
        // round 17, then 126 % 125 = 1 in round 18.
        Q_EMIT count.activated((round * 7) % count.count());
        printerView->formatField()->setText(formats[round % formats.size()]);
        // QLineEdit emits textEdited only for user edits, not for setText(), so the signal is sent
        // by hand to reach the panel.
        Q_EMIT printerView->formatField()->textEdited(printerView->formatField()->text());
        QCoreApplication::processEvents(); // refreshes read the settings here
        ASSERT_LT(round, 100000) << "the composition stopped rendering";
    }
    // The view is shut down before the patches are compared with the panels, so that the last
    // round's settings are what both sides hold.
    view.shutDown();

    EXPECT_EQ(PortTypeSelectorView::indexOfPortType(splitter->splitterType()), type.value());
    EXPECT_EQ(multiplexer->inputCount(), count.value());
    EXPECT_EQ(printer->formatString(), printerView->formatField()->text());
}
