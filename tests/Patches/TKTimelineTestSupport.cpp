/*
 * Builds curves for the tests and runs their correction passes until the task queue is empty. The
 * constructor fills a curve through its store and settles it, so a test starts from a curve at
 * rest, while settle counts refresh announcements to stop a series without end.
 */
#include "TKTimelineTestSupport.h"

namespace tktimelinetest {

bool settle(Timeline& timeline, int maxAnnouncements)
{
    int announcements = 0;
    bool rested = true;
    const TKSignalConnection watch = timeline.objectWillChange().connect([&](const TimelineProperty& property) {
        // With a maximum of 3 the fourth refresh gives up; later ones return here, since rested is
        // already false.
        if (property != TimelineProperty::refresh || ++announcements <= maxAnnouncements || !rested)
            return;
        rested = false;
        // No end in sight: an empty curve stops asking for passes, and the queue drains.
        timeline.setKeyFramesArray({});
    });
    drain();
    EXPECT_TRUE(rested) << "the correction passes did not come to rest";
    return rested;
}

TKTimelineTestCurve::TKTimelineTestCurve(std::initializer_list<double> anchorTimes) : timeline(Timeline::make())
{
    drain();
    store->addTimeline(timeline);
    for (const double time : anchorTimes)
        store->addAnchorToTimeline(timeline, time, 0.0);
    settle();
}

std::vector<double> TKTimelineTestCurve::anchorTimes() const
{
    std::vector<double> times;
    for (const KeyFramePtr& keyFrame : timeline->keyFramesArray())
        times.push_back(keyFrame->anchor()->time());
    return times;
}

} // namespace tktimelinetest
