// The viewer's callbacks arrive on its frame thread while the main thread edits the macro being
// edited, switches the render modes and runs the posted fadings. Run under ThreadSanitizer too.

#include "TKEditorTestSupport.h"

#include "TKPort.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tkeditortest;

class EditorControllerThreadingTest : public EditorControllerFixture {};

TEST_F(EditorControllerThreadingTest, FrameCallbacksDuringMainThreadEdits)
{
    const auto macro = addPatch<TKPatchEditorTestMacro>(root());
    std::vector<std::shared_ptr<TKPatch>> added;
    for (int i = 0; i < 4; ++i)
        added.push_back(addPatch<TKPatchEditorTestConsumer>(root()));
    controller->setDebugMode(true);
    controller->startRendering();
    viewer->startFrames();

    // At least 200 rounds, and on until a hundred frames ran beside them.
    for (int round = 0; round < 200 || (viewer->framesDone.load() < 100 && round < 100000); ++round) {
        // Edits of the macro being edited, each a user step.
        {
            const auto step = controller->lockGraph();
            const auto patch = addPatch<TKPatchEditorTestConsumer>(controller->currentPatch());
            patch->setValueForInputKey(round, QStringLiteral("Value"));
            added.push_back(patch);
        }
        if (round % 3 == 0 || added.size() > 32) {
            if (const std::shared_ptr<TKPatch> owner = added.front()->owner())
                owner->deleteSubnode(added.front());
            added.erase(added.begin());
        }
        controller->setMeshRenderMode(round % 2 == 0);
        controller->setAntiAliasedRenderMode(round % 5 == 0);
        if (round % 7 == 0)
            controller->setDebugMode(!controller->debugMode());
        if (round % 11 == 0)
            controller->enterPatch(macro);
        if (round % 13 == 0)
            controller->popPatch();
        if (!added.empty())
            controller->nodeFrames().set(added.back(), QRectF(round, round, 10, 10));
        // The posted fadings and patch notifications run here.
        endTurn();
    }
    const int64_t framesDuringEdits = viewer->framesDone.load();

    // Shut down while frames still run: the viewer stops calling, nothing is left to run.
    controller->shutdown();
    EXPECT_EQ(viewer->delegate(), nullptr);
    const int64_t framesAtShutdown = viewer->framesDone.load();
    endTurn();
    EXPECT_EQ(viewer->framesDone.load(), framesAtShutdown);
    EXPECT_GE(framesDuringEdits, 100);
}

} // namespace
