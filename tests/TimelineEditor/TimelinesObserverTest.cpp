// The observer that the curve canvas and the editor share: announcements of a store and its
// curves, from any thread, run its callback once per main-queue turn, for curves added later
// too, and never after the observer is gone.

#include "CurveEditorTestSupport.h"

#include "TimelineEditor/TimelinesObserver.h"

#include <thread>

using namespace tkcurveeditortest;

TEST(TimelinesObserverTest, AnnouncementsRunTheCallbackOncePerTurn)
{
    curveEditorDrain();
    CurveTestStore s;
    int calls = 0;
    TimelinesObserver observer([&] { ++calls; });
    observer.setStore(s.store);
    const TimelinePtr first = s.addCurve({{0.25, 0.25}, {0.75, 0.75}});
    calls = 0;

    // Many announcements of the store and a curve, one turn.
    s.store->setX_zoom_factor(2);
    s.store->setY_zoom_factor(2);
    first->setVisible(false);
    first->setColor(TKColor(0, 1, 0));
    EXPECT_EQ(calls, 0) << "later, on the main queue";
    curveEditorDrain();
    EXPECT_EQ(calls, 1);

    // A curve added since is followed from the turn that announced it.
    const TimelinePtr second = s.addCurve({{0.5, 0.5}});
    calls = 0;
    second->setColor(TKColor(1, 0, 0));
    curveEditorDrain();
    EXPECT_EQ(calls, 1);

    // From another thread, as the playing composition's frames announce.
    calls = 0;
    std::thread([&] { second->refresh(); }).join();
    curveEditorDrain();
    EXPECT_GE(calls, 1);

    // Another store: the first one's announcements no longer count.
    CurveTestStore other;
    observer.setStore(other.store);
    calls = 0;
    first->setVisible(true);
    s.store->update();
    curveEditorDrain();
    EXPECT_EQ(calls, 0);
}

TEST(TimelinesObserverTest, NothingRunsOnceTheObserverIsGone)
{
    curveEditorDrain();
    CurveTestStore s;
    const TimelinePtr curve = s.addCurve({{0.5, 0.5}});
    int calls = 0;
    {
        TimelinesObserver observer([&] { ++calls; });
        observer.setStore(s.store);
        curve->setVisible(false); // queued, then the observer goes
    }
    curve->setVisible(true);
    curveEditorDrain();
    EXPECT_EQ(calls, 0);
}
