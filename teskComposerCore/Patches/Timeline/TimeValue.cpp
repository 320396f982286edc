#include "TimeValue.h"

#include "Timeline.h"

#include <cmath>

namespace {

// Exact comparison, except that NaN equals NaN: assigning a NaN time again changes nothing.
bool same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The lock of the point's store, none for a point outside any store.
Timelines::EditScope editScopeOf(const TimelinePtr& timeline)
{
    return Timelines::EditScope(timeline ? timeline->parentStore() : nullptr);
}

} // namespace

TimeValue::TimeValue(const TimelinePtr& parentTimeline) : m_id(TKNewUUID()), m_parentTimeline(parentTimeline) {}

TimeValuePtr TimeValue::make(const TimelinePtr& parentTimeline)
{
    // One allocation for the point and its count.
    struct Made : TimeValue {
        explicit Made(const TimelinePtr& parent) : TimeValue(parent) {}
    };
    return std::make_shared<Made>(parentTimeline);
}

TimeValuePtr TimeValue::makeRead(const TimelinePtr& parentTimeline, double time, double value)
{
    const TimeValuePtr point = make(parentTimeline);
    point->m_time = time;
    point->m_backupTime = time;
    point->m_value = value;
    return point;
}

void TimeValue::setKeyFrame(const std::shared_ptr<KeyFrame>& keyFrame)
{
    const std::shared_ptr<KeyFrame> present = m_keyFrame.lock();
    if (present && present != keyFrame)
        m_inSeveralKeyFrames = true;
    m_keyFrame = keyFrame;
}

void TimeValue::setControlType(std::optional<ControlType> type)
{
    const TimelinePtr parent = parentTimeline();
    const auto scope = editScopeOf(parent);
    m_controlType = type;
    if (parent)
        parent->touchPoint(*this);
}

void TimeValue::setBackupTime(double time)
{
    const TimelinePtr parent = parentTimeline();
    const auto scope = editScopeOf(parent);
    // A correction pass never changes a backup time.
    if (parent && parent->m_valueCorrectionInProgress)
        return;
    const bool changed = !same(time, m_backupTime);
    m_backupTime = time;
    if (parent && changed)
        parent->touchPoint(*this);
}

void TimeValue::setTime(double time)
{
    m_willChange.notify(TimeValueProperty::time);
    const TimelinePtr parent = parentTimeline();
    const auto scope = editScopeOf(parent);
    assignTime(time, parent);
}

void TimeValue::assignTime(double time, const TimelinePtr& parent)
{
    // An anchor of the curve never takes another anchor's time, and its key frame goes to its
    // sorted place at once.
    const bool isAnchor = !m_controlType && parent;
    if (isAnchor)
        time = parent->freeAnchorTime(*this, time);
    const double previous = m_time;
    const bool changed = !same(time, previous);
    if (changed) {
        setBackupTime(time);
        if (parent)
            parent->requestRefresh();
    }
    // Found by its time before it changes.
    const int64_t keyFrameIndex = isAnchor && changed ? parent->anchorIndex(*this) : -1;
    m_time = time;
    if (keyFrameIndex >= 0)
        parent->placeKeyFrame(keyFrameIndex);
    if (parent && changed) {
        // The pass looks at the key frame's old and new neighbours.
        if (isAnchor) {
            parent->touchAt(previous);
            parent->touchAt(time);
        } else {
            parent->touchPoint(*this);
        }
    }
    if (!isOnWrongSide(time))
        return;
    // Refused: the control takes its previous time back, through a full assignment, or 0 when
    // the previous time was refused as well (a point read with it), so that nothing repeats.
    m_willChange.notify(TimeValueProperty::time);
    assignTime(limitedToSide(previous), parent);
    setBackupTime(m_time);
    if (parent)
        parent->requestRefresh();
}

void TimeValue::setValue(double value)
{
    m_willChange.notify(TimeValueProperty::value);
    const TimelinePtr parent = parentTimeline();
    const auto scope = editScopeOf(parent);
    // A value is no part of the pass: a refresh only announces it.
    if (!same(value, m_value) && parent)
        parent->requestRefresh();
    m_value = value;
}

void TimeValue::setConnected(bool connected)
{
    const TimelinePtr parent = parentTimeline();
    const auto scope = editScopeOf(parent);
    m_isConnected = connected;
}

bool TimeValue::isOnWrongSide(double t) const
{
    if (!m_controlType)
        return false;
    return *m_controlType == ControlType::leftControlType ? t > 0.0 : t < 0.0;
}

double TimeValue::limitedToSide(double t) const
{
    if (!m_controlType)
        return t;
    const bool onSide = *m_controlType == ControlType::leftControlType ? t <= 0.0 : t >= 0.0;
    return onSide ? t : 0.0;
}

std::vector<double> TimeValue::limits() const
{
    const TimelinePtr parent = parentTimeline();
    return parent ? parent->getNeighbourLimitForTimeValue(*this) : std::vector<double>();
}

TimeValuePtr TimeValue::sibling() const
{
    const TimelinePtr parent = parentTimeline();
    return parent ? parent->getSiblingControlPointForTimeValue(*this) : nullptr;
}

void TimeValue::deleteKeyFrame()
{
    if (const TimelinePtr parent = parentTimeline())
        parent->deleteKeyFrameForAnchor(*this);
}

void TimeValue::collapse()
{
    if (const TimelinePtr parent = parentTimeline())
        parent->collapseControl(*this);
}

void TimeValue::toggleConnectivity()
{
    if (const TimelinePtr parent = parentTimeline())
        parent->toggleConnectivityForControl(*this);
}

void TimeValue::collapseControls()
{
    if (const TimelinePtr parent = parentTimeline())
        parent->collapseControlPointsForAnchor(*this);
}

void TimeValue::spreadControls(double time, double value)
{
    if (const TimelinePtr parent = parentTimeline())
        parent->spreadControlPointForAnchor(*this, time, value);
}

TimeValuePtr TimeValue::copy() const
{
    const TimeValuePtr point = make(parentTimeline());
    point->setTime(m_time);
    point->setValue(m_value);
    return point;
}

TimeValuePtr TimeValue::adding(const TimeValue& other) const
{
    const TimeValuePtr point = make(parentTimeline());
    point->setTime(m_time + other.m_time);
    point->setValue(m_value + other.m_value);
    return point;
}
