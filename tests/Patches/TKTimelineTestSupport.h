// Curves for the tests of the timeline model, store and patch.
//
//   TKTimelineTestCurve c({0, 2, 4});       // a store with one curve, anchors at these times (values 0)
//   c.anchor(1)->setTime(5);                // edit as the curve editor does
//   EXPECT_TRUE(c.settle());                // run the refresh tasks until the passes come to rest
//   EXPECT_EQ(c.anchorTimes(), (std::vector<double>{0, 4, 5}));
//
// settle() runs the main queue's pending tasks; a series of correction passes that does not come
// to rest within a bound fails the test (and empties the curve, so that the queue drains).
#pragma once

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "Patches/Timeline/Timelines.h"
#include "TKMainQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tktimelinetest {

// Runs the pending tasks of the main queue; false when the curve's refresh tasks announced more
// than maxAnnouncements times (the passes then do not come to rest).
bool settle(Timeline& timeline, int maxAnnouncements = 2000);
// Runs the pending tasks of the main queue.
inline int drain() { return TKMainQueue::runPending(); }

// Counts a signal's emissions while it lives.
template <typename Property>
struct SignalCounter {
    explicit SignalCounter(TKSignal<Property>& signal)
        : connection(signal.connect([this](const Property& property) { seen.push_back(property); }))
    {
    }
    int count(Property property) const { return int(std::count(seen.begin(), seen.end(), property)); }
    int total() const { return int(seen.size()); }
    std::vector<Property> seen;
    TKSignalConnection connection;
};

struct CountChanges {
    explicit CountChanges(TKSignal<>& signal) : connection(signal.connect([this] { ++count; })) {}
    int count = 0;
    TKSignalConnection connection;
};

class TKTimelineTestCurve {
public:
    explicit TKTimelineTestCurve(std::initializer_list<double> anchorTimes);

    TimelinesPtr store = Timelines::make();
    TimelinePtr timeline;

    KeyFramePtr keyFrame(int64_t i) const { return timeline->getKeyFrameAt(i); }
    TimeValuePtr anchor(int64_t i) const { return keyFrame(i)->anchor(); }
    TimeValuePtr left(int64_t i) const { return keyFrame(i)->leftControl(); }
    TimeValuePtr right(int64_t i) const { return keyFrame(i)->rightControl(); }
    bool settle() { return tktimelinetest::settle(*timeline); }
    std::vector<double> anchorTimes() const;
};

// (time, value) of a point, for comparisons.
inline std::pair<double, double> at(const TimeValuePtr& point)
{
    return {point->time(), point->value()};
}

} // namespace tktimelinetest
