// The curve editor's edits on one thread while the composition plays on another.

#include "TKTimelineTestCurveSink.h"
#include "TKTimelineTestSupport.h"

#include "Patches/Timeline/TKPatchTimeline.h"
#include "TKComposerCore.h"
#include "TKNativeImporter.h"
#include "TKPatchRoot.h"
#include "TKPortAttributes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace tktimelinetest;

namespace {

// Renders a small composition in a loop on a second thread while the test thread makes 200 rounds
// of edits to the timeline feeding it. The timeline's first curve drives a sink that counts frames
// and non-finite values. Each round settles the curve and checks its key frame order; the sink's
// counters, the port name and the connection are checked once the player has been joined.
TEST(TKPatchTimelineThreadingTest, EditorEditsWhileTheCompositionPlays)
{
    TKComposerCore::shared();
    drain();
    auto root = std::make_shared<TKPatchRoot>();
    auto timeline = std::make_shared<TKPatchTimeline>();
    TKNativeImporter importer;
    timeline->setUp(TKDictionary::make(), importer);
    auto sink = std::make_shared<TKPatchTestCurveSink>();
    sink->generatePorts();
    root->addSubnode(timeline);
    root->addSubnode(sink);
    root->connect(timeline->outputPortsByKey().at("Output 1"), sink->inputPortsByKey().at(TKPatchTestCurveSink::InputPortKey));
    const TimelinesPtr store = timeline->timelinesTestStore();
    const TimelinePtr curve = store->timelineAt(0);
    drain();

    std::atomic<bool> editing{true};
    std::thread player([&] {
        double time = 0;
        while (editing.load()) {
            // Composition time moves a sixtieth of a second per render, however long the render
            // takes, as nothing paces the loop.
            root->render(time, 0, TKDictionary::make());
            time += 1.0 / 60.0;
        }
    });

    // The editor's gestures: drags of anchors and controls, spreads, new and deleted key frames,
    // names, curves added and removed, the fit, each followed by the refresh tasks.
    for (int step = 0; step < 200; ++step) {
        // Runs from 0 to 2 in steps of 0.125 and starts again every 17 rounds, so later rounds ask
        // for times already used: steps 0 and 17 both add an anchor at 0.5.
        const double x = double(step % 17) / 8.0;
        {
            // The inner block ends this scope before the edits to the first key frame, which run
            // outside it.
            const auto gesture = curve->editScope();
            if (const KeyFramePtr last = curve->getKeyFrameAt(int64_t(curve->keyFramesArray().size()) - 1)) {
                last->anchor()->setTime(1.0 + x);
                last->anchor()->setValue(x);
            }
        }
        if (const KeyFramePtr first = curve->getKeyFrameAt(0)) {
            first->rightControl()->setTime(x);
            first->rightControl()->setValue(-x);
            first->anchor()->spreadControls(x / 2, 1);
        }
        store->addAnchorToTimeline(curve, 0.5 + x / 3, x);
        if (step % 3 == 0) {
            // Needs more than two key frames, so the curve isn't stripped down to its ends.
            if (const KeyFramePtr middle = curve->getKeyFrameAt(1); middle && curve->keyFramesArray().size() > 2)
                middle->anchor()->deleteKeyFrame();
        }
        curve->setOutputPortDisplayName(QStringLiteral("Curve %1").arg(step));
        if (step % 5 == 0)
            store->addTimelineWithAnchor(x, x);
        // Steps 2, 7, 12 and so on offset the additions at steps 0, 5, 10.
        if (step % 5 == 2)
            store->deleteTimeline(store->timelineAt(store->timelinesCount() - 1));
        curve->toggleSelection();
        store->scaleAxesToTimelines(store->timelinesArray());
        EXPECT_TRUE(settle(*curve));
        // No two key frames share a time, whatever the edits gave them.
        const std::vector<KeyFramePtr>& keyFrames = curve->keyFramesArray();
        for (size_t i = 1; i < keyFrames.size(); ++i)
            ASSERT_LT(keyFrames[i - 1]->anchor()->time(), keyFrames[i]->anchor()->time()) << "step " << step << ", key frame " << i;
    }
    // Must come before the join, since the player loops until it reads false.
    editing.store(false);
    player.join();

    // Without a rendered frame, the zero non-finite count below would prove nothing.
    EXPECT_GT(sink->frames.load(), 0);
    EXPECT_EQ(sink->nonFinite.load(), 0);
    EXPECT_EQ(timeline->outputPortsByKey().at("Output 1")->displayName(), "Curve 199");
    EXPECT_TRUE(sink->inputPortsByKey().at(TKPatchTestCurveSink::InputPortKey)->upstreamConnection())
        << "renaming the curve kept the connection";
}

} // namespace
