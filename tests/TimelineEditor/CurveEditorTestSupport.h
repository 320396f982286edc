// Stores for the curve editor tests, and the widget application they run in.
//
//   CurveTestStore s;                                    // ranges 0 ... 1 on both axes
//   auto curve = s.addCurve({{0, 0}, {1, 1}});           // anchors (time, value), controls collapsed
//   s.keyFrame(0, 1)->leftControl()->setTime(-0.25);     // edit as the model allows
//   curveEditorDrain();                                  // the refresh tasks and queued repaints
#pragma once

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "Patches/Timeline/Timelines.h"
#include "TKMainQueue.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointF>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tkcurveeditortest {

inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_timeline_editor";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

class CurveEditorApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensureApplication(); }
};
inline ::testing::Environment* const curveEditorApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurveEditorApplicationEnvironment);

// Runs the main queue's tasks (the model's refreshes) and the application's posted events.
inline void curveEditorDrain()
{
    for (int i = 0; i < 20; ++i) {
        TKMainQueue::runPending();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct CurveTestStore {
    TimelinesPtr store = Timelines::make();

    // Shown ranges 0 ... 1 on both axes (the store's are 0 ... 2 at zoom 1).
    CurveTestStore()
    {
        store->setXRange({0.0f, 1.0f});
        store->setYRange({0.0f, 1.0f});
    }

    // A curve with these anchors, in order, their controls on them.
    TimelinePtr addCurve(const std::vector<std::pair<double, double>>& anchors)
    {
        TimelinePtr timeline = Timeline::make();
        store->addTimeline(timeline);
        for (const auto& [time, value] : anchors)
            store->addAnchorToTimeline(timeline, time, value);
        curveEditorDrain();
        return timeline;
    }

    KeyFramePtr keyFrame(int timeline, int index) const { return store->timelineAt(timeline)->getKeyFrameAt(index); }
    TimeValuePtr anchor(int timeline, int index) const { return keyFrame(timeline, index)->anchor(); }
    TimeValuePtr left(int timeline, int index) const { return keyFrame(timeline, index)->leftControl(); }
    TimeValuePtr right(int timeline, int index) const { return keyFrame(timeline, index)->rightControl(); }
};

inline void setPoint(const TimeValuePtr& point, double time, double value)
{
    point->setTime(time);
    point->setValue(value);
}

inline QPointF modelPoint(const TimeValuePtr& point) { return {point->time(), point->value()}; }

// The action of a context menu with that text, or none.
inline QAction* curveMenuAction(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace tkcurveeditortest
