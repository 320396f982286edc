/*
 * Builds key frames and exchanges their points while keeping the links between point, key frame
 * and curve in step. The three public point setters run through assign(), which announces the
 * change, opens the store's edit scope, links the point back to its key frame and finally marks
 * the affected times on the curve. A key frame holds its curve only weakly, so edits lock that
 * link and still work when there is no curve.
 */
#include "KeyFrame.h"

#include "TimeValue.h"
#include "Timeline.h"

KeyFramePtr KeyFrame::make(const TimelinePtr& parentTimeline)
{
    return make(parentTimeline, nullptr, nullptr, nullptr);
}

KeyFramePtr KeyFrame::make(const TimelinePtr& parentTimeline, TimeValuePtr anchor, TimeValuePtr leftControl,
                           TimeValuePtr rightControl)
{
    // The constructor is private and make_shared could not call it; a local class shares this
    // function's access.
    struct Made : KeyFrame {};
    const KeyFramePtr keyFrame = std::make_shared<Made>();
    keyFrame->m_anchor = anchor ? std::move(anchor) : TimeValue::make(parentTimeline);
    keyFrame->m_leftControl = leftControl ? std::move(leftControl) : TimeValue::make(parentTimeline);
    keyFrame->m_rightControl = rightControl ? std::move(rightControl) : TimeValue::make(parentTimeline);
    keyFrame->m_parentTimeline = parentTimeline;
    // Linking needs the finished shared pointer, so it cannot happen in the constructor.
    for (const TimeValuePtr& point : {keyFrame->m_anchor, keyFrame->m_leftControl, keyFrame->m_rightControl})
        point->setKeyFrame(keyFrame);
    keyFrame->m_leftControl->setControlType(ControlType::leftControlType);
    keyFrame->m_rightControl->setControlType(ControlType::rightControlType);
    return keyFrame;
}

void KeyFrame::setParentTimeline(const std::weak_ptr<Timeline>& timeline)
{
    const TimelinePtr parent = parentTimeline();
    const Timelines::EditScope scope(parent ? parent->parentStore() : nullptr);
    m_parentTimeline = timeline;
}

void KeyFrame::setAnchor(TimeValuePtr point)
{
    assign(KeyFrameProperty::anchor, std::move(point));
}

void KeyFrame::setLeftControl(TimeValuePtr point)
{
    assign(KeyFrameProperty::leftControl, std::move(point));
}

void KeyFrame::setRightControl(TimeValuePtr point)
{
    assign(KeyFrameProperty::rightControl, std::move(point));
}

void KeyFrame::assign(KeyFrameProperty slot, TimeValuePtr point)
{
    if (!point)
        return;
    m_willChange.notify(slot);
    const TimelinePtr parent = parentTimeline();
    const Timelines::EditScope scope(parent ? parent->parentStore() : nullptr);
    point->setKeyFrame(shared_from_this());
    // Read before the swap, since the old place is lost afterwards: exchanging an anchor at 1 for
    // one at 5 touches both times below, exchanging a control touches the same time twice.
    const double anchorTime = m_anchor->time();
    switch (slot) {
    case KeyFrameProperty::anchor: {
        // Another anchor brings another time: the key frame takes its sorted place.
        const int64_t index = parent ? parent->indexOfKeyFrame(*this) : -1;
        m_anchor = std::move(point);
        if (index >= 0)
            parent->placeKeyFrame(index);
        break;
    }
    case KeyFrameProperty::leftControl:
        m_leftControl = std::move(point);
        m_leftControl->setControlType(ControlType::leftControlType);
        break;
    case KeyFrameProperty::rightControl:
        m_rightControl = std::move(point);
        m_rightControl->setControlType(ControlType::rightControlType);
        break;
    }
    // The pass looks at the neighbours where the key frame was and where it is.
    if (parent) {
        parent->touchAt(anchorTime);
        parent->touchAt(m_anchor->time());
    }
}
