// Drags on the curve canvas while the composition plays on another thread: every gesture writes
// under the store's edit lock, and the curve stays in strict order.

#include "CurveCanvasTestSupport.h"
#include "Patches/TKTimelineTestCurveSink.h"

#include "Patches/Timeline/TKPatchTimeline.h"
#include "TKComposerCore.h"
#include "TKNativeImporter.h"
#include "TKPatchRoot.h"
#include "TKPortAttributes.h"

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace tkcurveeditortest;

namespace {

// The test connects a timeline patch to a curve sink and gives the patch's own store to the
// fixture's canvas. A player thread renders the root in steps of 1/60 while the main thread sends
// random gestures through press, moveTo and release. Afterwards the sink's counters must show
// frames and no non-finite value, and the curve must hold finite points at strictly rising times.
class CurveCanvasThreadingTest : public CurveCanvasFixture {};

} // namespace

TEST_F(CurveCanvasThreadingTest, RandomDragsWhileTheCompositionPlays)
{
    TKComposerCore::shared();
    curveEditorDrain();
    auto root = std::make_shared<TKPatchRoot>();
    auto patch = std::make_shared<TKPatchTimeline>();
    TKNativeImporter importer;
    patch->setUp(TKDictionary::make(), importer);
    auto sink = std::make_shared<tktimelinetest::TKPatchTestCurveSink>();
    sink->generatePorts();
    root->addSubnode(patch);
    root->addSubnode(sink);
    root->connect(patch->outputPortsByKey().at("Output 1"), sink->inputPortsByKey().at(tktimelinetest::TKPatchTestCurveSink::InputPortKey));
    const TimelinesPtr store = patch->timelinesTestStore();
    store->setXRange({0.0f, 1.0f});
    store->setYRange({0.0f, 1.0f});
    const TimelinePtr curve = store->timelineAt(0);
    {
        // The block ends the edit scope before the canvas takes the store and the player starts.
        const auto scope = store->editScope();
        store->addAnchorToTimeline(curve, 0.5, 0.5);
        store->selectTimeline(*curve);
    }
    canvas->setStore(store);
    curveEditorDrain();

    std::atomic<bool> playing{true};
    std::thread player([&] {
        double time = 0;
        while (playing.load()) {
            root->render(time, 0, TKDictionary::make());
            time += 1.0 / 60.0;
        }
    });

    // The fixed seed repeats the random numbers from run to run; how the gestures interleave with
    // the rendering still varies.
    std::mt19937 random(85);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Qt::KeyboardModifiers choices[] = {Qt::NoModifier, Qt::NoModifier, Qt::ControlModifier, Qt::AltModifier};
    for (int gesture = 0; gesture < 60; ++gesture) {
        // A handle or a stroke of the list as drawn, or anywhere.
        const CurveDisplayList& list = canvas->displayList();
        QPointF from(unit(random) * 1000, unit(random) * 500);
        if (!list.items.empty() && unit(random) < 0.8) {
            // The modulo keeps the index in range should the product round up to the size. With 10
            // items, 0.57 picks item 5.
            const CurveItem& item = list.items[size_t(unit(random) * double(list.items.size())) % list.items.size()];
            from = item.p0();
        }
        const Qt::KeyboardModifiers modifiers = choices[gesture % 4];
        press(from, modifiers);
        QPointF to = from;
        // From 0 to 7 moves; 0 makes a plain click. The move at moves / 2 holds Control whatever
        // the gesture began with: of 5 moves it is the third, so modifiers also change in the
        // middle of a drag.
        const int moves = int(unit(random) * 8);
        for (int i = 0; i < moves; ++i) {
            to += QPointF(unit(random) * 80 - 40, unit(random) * 60 - 30);
            moveTo(to, i == moves / 2 ? Qt::ControlModifier : modifiers);
        }
        release(to, modifiers);
    }
    curveEditorDrain();
    playing = false;
    // Joining before the checks means that nothing renders while the curve is read, and that the
    // locals the thread captured by reference outlive it.
    player.join();
    curveEditorDrain();

    EXPECT_GT(sink->frames.load(), 0);
    EXPECT_EQ(sink->nonFinite.load(), 0);
    double previous = -std::numeric_limits<double>::infinity();
    for (const KeyFramePtr& keyFrame : curve->keyFramesArray()) {
        for (const TimeValuePtr& point : {keyFrame->anchor(), keyFrame->leftControl(), keyFrame->rightControl()}) {
            EXPECT_TRUE(std::isfinite(point->time()));
            EXPECT_TRUE(std::isfinite(point->value()));
        }
        EXPECT_LT(previous, keyFrame->anchor()->time()) << "no two key frames share a time";
        previous = keyFrame->anchor()->time();
    }
    // The canvas belongs to the fixture and outlives this test's patch graph, so it lets go of the
    // store here.
    canvas->setStore(nullptr);
}
