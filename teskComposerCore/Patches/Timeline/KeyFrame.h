#pragma once

#include "TKChangeNotifier.h"
#include "TKUUID.h"

#include <QUuid>

#include <memory>

class KeyFrame;
class Timeline;
class TimeValue;

using KeyFramePtr = std::shared_ptr<KeyFrame>;
using TimelinePtr = std::shared_ptr<Timeline>;
using TimeValuePtr = std::shared_ptr<TimeValue>;

// The published properties of a key frame.
enum class KeyFrameProperty {
    anchor,
    leftControl,
    rightControl,
};

// One key of a curve: an anchor with an incoming (left) and an outgoing (right) Bezier control,
// the controls stored relative to the anchor. The key frame owns its three points.
//
// Assigning a point as a control marks its control type; an anchor keeps the control type it
// has. objectWillChange() fires before each assignment. Points are never none: assigning none
// does nothing.
//
// Threads: as TimeValue.
class KeyFrame : public std::enable_shared_from_this<KeyFrame> {
public:
    // A key frame of the curve with three new points at (0, 0); it is not added to the curve.
    static KeyFramePtr make(const TimelinePtr& parentTimeline);
    // A key frame of the curve with these points (none gives a new point at (0, 0)), the
    // controls marked as such.
    static KeyFramePtr make(const TimelinePtr& parentTimeline, TimeValuePtr anchor, TimeValuePtr leftControl,
                            TimeValuePtr rightControl);
    KeyFrame(const KeyFrame&) = delete;
    KeyFrame& operator=(const KeyFrame&) = delete;

    const QUuid& id() const { return m_id; }
    TimelinePtr parentTimeline() const { return m_parentTimeline.lock(); }
    void setParentTimeline(const std::weak_ptr<Timeline>& timeline);

    const TimeValuePtr& anchor() const { return m_anchor; }
    void setAnchor(TimeValuePtr point);
    const TimeValuePtr& leftControl() const { return m_leftControl; }
    void setLeftControl(TimeValuePtr point);
    const TimeValuePtr& rightControl() const { return m_rightControl; }
    void setRightControl(TimeValuePtr point);

    TKSignal<KeyFrameProperty>& objectWillChange() { return m_willChange.signal(); }

private:
    KeyFrame() = default;

    void assign(KeyFrameProperty slot, TimeValuePtr point);

    // The points first: a walk over many key frames reads one cache line of each.
    TimeValuePtr m_anchor;
    TimeValuePtr m_leftControl;
    TimeValuePtr m_rightControl;
    const QUuid m_id = TKNewUUID();
    std::weak_ptr<Timeline> m_parentTimeline;
    TKChangeNotifier<KeyFrameProperty> m_willChange;
};
