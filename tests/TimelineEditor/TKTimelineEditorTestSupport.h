#pragma once

// Set-up shared by the timeline editor's widget tests: a Timeline patch in a composition with an
// editor controller (whose undo manager tells whether an edit counted), and its editor.

#include "App/TKAppTestSupport.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"
#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKNativeImporter.h"
#include "TimelineEditor/CurveCanvas.h"
#include "TimelineEditor/CurveValuePopovers.h"
#include "TimelineEditor/TKPatchTimelineInspectorView.h"

#include <gtest/gtest.h>

#include <memory>

namespace tktimelinetest {

// A Timeline patch (no curves unless added) at the root of a composition with a controller.
class TimelineEditorFixture : public testing::Test {
protected:
    void SetUp() override
    {
        tkapptest::ensureApplication();
        TKComposerCore::shared(); // the port classes
        patch = std::make_shared<TKPatchTimeline>();
        // Read as from a file without curves: the patch then follows its store's curves.
        TKNativeImporter importer;
        patch->setUp(TKDictionary::make({{QStringLiteral("timeLines"), TKDictionary::make({{QStringLiteral("timeLines"), std::make_shared<TKArray>()}})}}),
                     importer);
        composition = TKComposition::make();
        ASSERT_TRUE(composition->rootPatch()->addSubnode(patch));
        controller = EditorController::make(composition, &undoManager, nullptr);
        store = patch->timelinesTestStore();
    }

    void TearDown() override
    {
        editor.reset();
        tkapptest::endTurns();
        if (controller)
            controller->shutdown();
    }

    // A curve through the given (time, value) key frames, added to the store.
    TimelinePtr addCurve(const std::vector<QPointF>& keyFrames)
    {
        store->addTimelineWithAnchor(keyFrames.front().x(), keyFrames.front().y());
        const TimelinePtr timeline = store->timelinesArray().back();
        for (size_t i = 1; i < keyFrames.size(); ++i)
            store->addAnchorToTimeline(timeline, keyFrames[i].x(), keyFrames[i].y());
        tkapptest::endTurns();
        return timeline;
    }

    // The editor the patch's record makes, shown in a window of its own.
    TKPatchTimelineInspectorView* makeEditor(bool show = true)
    {
        const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(patch.get());
        EXPECT_TRUE(definition && definition->patchInspectorView);
        if (!definition || !definition->patchInspectorView)
            return nullptr;
        editor.reset(definition->patchInspectorView(patch, nullptr));
        auto* view = qobject_cast<TKPatchTimelineInspectorView*>(editor.get());
        EXPECT_NE(view, nullptr);
        if (view && show) {
            view->resize(1100, 700);
            view->show();
            tkapptest::endTurns();
        }
        return view;
    }

    std::shared_ptr<TKPatchTimeline> patch;
    std::shared_ptr<TKComposition> composition;
    UndoManager undoManager;
    std::shared_ptr<EditorController> controller;
    TimelinesPtr store;
    std::unique_ptr<QWidget> editor;
};

} // namespace tktimelinetest
