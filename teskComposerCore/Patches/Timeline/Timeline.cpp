#include "Timeline.h"

#include "KeyFrame.h"
#include "TKMainQueue.h"
#include "TimeValue.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace {

// The key-frame order of anchor times: ascending, NaN after every other time (a strict weak
// order, so that sorting and searching stay defined for any time read from a file).
bool earlier(double a, double b)
{
    return std::isnan(b) ? !std::isnan(a) : a < b;
}

bool anchorEarlier(const KeyFramePtr& a, const KeyFramePtr& b)
{
    return earlier(a->anchor()->time(), b->anchor()->time());
}

bool isCollapsed(const TimeValue& control)
{
    return control.time() == 0.0 && control.value() == 0.0;
}

// The offset from anchor at which a control ends at target: target - anchor, nudged where the
// rounding of anchor + offset would leave the end beyond target (after it with atMost, before it
// otherwise). The two controls then meet, and the next pass finds them met instead of apart and
// lengthening one again. Each nudge moves the offset to a neighbouring representable value, by at
// least one rounding unit of the offset and of the end, so the end moves every step or two.
double offsetEndingAt(double target, double anchor, bool atMost)
{
    double offset = target - anchor;
    const double outward = atMost ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    for (int k = 0; k < 64; ++k) {
        const double end = anchor + offset;
        if (atMost ? !(end > target) : !(end < target))
            break;
        const double offsetUnit = std::abs(std::nextafter(offset, outward) - offset);
        const double endUnit = std::abs(std::nextafter(end, outward) - end);
        offset = atMost ? offset - std::max(offsetUnit, endUnit) : offset + std::max(offsetUnit, endUnit);
    }
    return offset;
}

// Gives a control the offset and value of a spread; the backup time takes the offset only when
// the side rule takes it (a refused time keeps the backup at the time the control kept).
void spreadTo(TimeValue& control, double time, double value)
{
    control.setTime(time);
    if (!control.isOnWrongSide(time))
        control.setBackupTime(time);
    control.setValue(value);
}

} // namespace

TimelinePtr Timeline::make()
{
    struct Made : Timeline {};
    return std::make_shared<Made>();
}

void Timeline::setParentStore(const std::weak_ptr<Timelines>& store)
{
    const auto scope = editScope();
    m_parentStore = store;
}

void Timeline::setKeyFramesArray(std::vector<KeyFramePtr> keyFrames)
{
    m_willChange.notify(TimelineProperty::keyFramesArray);
    std::erase(keyFrames, nullptr);
    const auto scope = editScope();
    m_keyFrames = std::move(keyFrames);
    sortKeyFrames();
    touchAll();
}

void Timeline::setHeldBackKeyFrames(TKArrayPtr keyFrames)
{
    const auto scope = editScope();
    m_heldBackKeyFrames = std::move(keyFrames);
}

void Timeline::setOutputPortName(const QString& name)
{
    const auto scope = editScope();
    m_outputPortName = name;
}

void Timeline::setOutputPortDisplayName(const QString& name)
{
    const std::shared_ptr<Timelines> store = parentStore();
    const Timelines::EditScope scope(store);
    m_outputPortDisplayName = name;
    if (store)
        store->m_timelinesCountChanged.emit();
}

void Timeline::setVisible(bool visible)
{
    m_willChange.notify(TimelineProperty::visible);
    const auto scope = editScope();
    m_visible = visible;
}

void Timeline::setColor(const TKColor& color)
{
    m_willChange.notify(TimelineProperty::color);
    const auto scope = editScope();
    m_color = color;
}

void Timeline::setSelected(bool selected)
{
    const auto scope = editScope();
    m_isSelected = selected;
}

// ---- Refresh and the correction pass

void Timeline::refresh()
{
    {
        const auto scope = editScope();
        touchAll();
    }
    requestRefresh();
}

void Timeline::requestRefresh()
{
    markEdited();
    if (m_valueCorrectionInProgress) {
        m_passAskedForAnother = true;
        return;
    }
    TKMainQueue::dispatch([self = shared_from_this()] { self->runRefreshTask(); });
}

void Timeline::touchAt(double t)
{
    markEdited();
    if (m_allTouched)
        return;
    // Past a share of the curve a pass over every pair costs no more than the searches.
    if (m_touchedTimes.size() >= 1024 + m_keyFrames.size() / 8) {
        touchAll();
        return;
    }
    m_touchedTimes.push_back(t);
}

void Timeline::touchPoint(const TimeValue& point)
{
    const KeyFramePtr keyFrame = point.m_keyFrame.lock();
    if (keyFrame && !point.m_inSeveralKeyFrames)
        touchAt(keyFrame->anchor()->time());
    else if (point.controlType() || point.m_inSeveralKeyFrames)
        touchAll();
    else
        markEdited();
}

void Timeline::touchAll()
{
    markEdited();
    m_allTouched = true;
    m_touchedTimes.clear();
    m_touchedTimes.shrink_to_fit();
}

void Timeline::runRefreshTask()
{
    {
        const auto scope = editScope();
        const uint64_t stamp = m_editStamp.load(std::memory_order_relaxed);
        if (stamp != m_restingStamp) {
            correctKeyFrameValues();
            // One task for the next pass, however many times this one changed.
            if (std::exchange(m_passAskedForAnother, false))
                TKMainQueue::dispatch([self = shared_from_this()] { self->runRefreshTask(); });
            if (m_editStamp.load(std::memory_order_relaxed) == stamp) {
                m_restingStamp = stamp;
                m_passesInARow = 0;
            } else {
                ++m_passesInARow;
                assert(m_passesInARow < kMaximumPassesInARow && "the correction passes of a curve do not come to rest");
            }
        }
    }
    m_willChange.notify(TimelineProperty::refresh);
    if (const std::shared_ptr<Timelines> store = parentStore())
        store->markOwnerPatchForExecution();
}

void Timeline::correctKeyFrameValues()
{
    struct Running {
        explicit Running(bool& flag) : flag(flag) { flag = true; }
        ~Running() { flag = false; }
        bool& flag;
    } running(m_valueCorrectionInProgress);

    // What this pass looks at; what its own assignments touch is for the next one.
    const bool all = m_allTouched;
    std::vector<double> touched;
    touched.swap(m_touchedTimes);
    m_allTouched = false;
    // The assignments below tell observers, which may edit the curve: every step re-reads the
    // array and holds what it assigns to.
    if (all) {
        for (size_t i = 1; i < m_keyFrames.size(); ++i)
            correctPair(i);
        return;
    }
    // The pairs around each touched time: those whose second key frame is the first at or after
    // the time, or the one after it.
    std::vector<size_t> pairs;
    pairs.reserve(touched.size() * 2);
    for (const double t : touched) {
        const size_t at = size_t(std::lower_bound(m_keyFrames.begin(), m_keyFrames.end(), t,
                                                  [](const KeyFramePtr& k, double time) { return earlier(k->anchor()->time(), time); }) -
                                 m_keyFrames.begin());
        for (const size_t i : {at, at + 1}) {
            if (i >= 1 && i < m_keyFrames.size())
                pairs.push_back(i);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (const size_t i : pairs) {
        if (i < m_keyFrames.size())
            correctPair(i);
    }
}

void Timeline::correctPair(size_t i)
{
    const KeyFramePtr prevHeld = m_keyFrames[i - 1];
    const KeyFramePtr curHeld = m_keyFrames[i];
    const KeyFrame& prev = *prevHeld;
    const KeyFrame& cur = *curHeld;
    const double prevAnchorTime = prev.anchor()->time();
    const double curAnchorTime = cur.anchor()->time();
    // Key frames of one time (put in place so) join no segment.
    if (!earlier(prevAnchorTime, curAnchorTime))
        return;
    // No segment joins a key frame without a time: its neighbour's controls stay as they are.
    if (std::isnan(prevAnchorTime) || std::isnan(curAnchorTime))
        return;
    const double prevRightTime = prev.rightControl()->time() + prevAnchorTime;
    const double curLeftTime = curAnchorTime + cur.leftControl()->time();
    if (curLeftTime > prevRightTime) {
        // Apart: give one shortened control its length back (never a time on the wrong side).
        const TimeValuePtr prevRight = prev.rightControl();
        const TimeValuePtr curLeft = cur.leftControl();
        if (std::abs(prevRight->time()) < std::abs(prevRight->backupTime()))
            prevRight->setTime(prevRight->limitedToSide(prevRight->backupTime()));
        else if (std::abs(curLeft->time()) < std::abs(curLeft->backupTime()))
            curLeft->setTime(curLeft->limitedToSide(curLeft->backupTime()));
    } else if (prevRightTime < curAnchorTime) {
        // Crossing before the current anchor: the left control ends where the right one does.
        const TimeValuePtr curLeft = cur.leftControl();
        curLeft->setTime(curLeft->limitedToSide(offsetEndingAt(prevRightTime, curAnchorTime, true)));
    } else {
        // The right control reaches the current anchor: it ends where the left one does.
        const TimeValuePtr prevRight = prev.rightControl();
        prevRight->setTime(prevRight->limitedToSide(offsetEndingAt(curLeftTime, prevAnchorTime, false)));
    }
}

void Timeline::sortKeyFrames()
{
    if (!std::is_sorted(m_keyFrames.begin(), m_keyFrames.end(), anchorEarlier))
        std::stable_sort(m_keyFrames.begin(), m_keyFrames.end(), anchorEarlier);
}

// ---- Editing rules

KeyFrame* Timeline::keyFrameWithControl(const TimeValue& point) const
{
    // A point is a key frame's when it is the very object: ids are unique to their objects, and
    // comparing the key frames' pointers reads no point.
    for (const KeyFramePtr& keyFrame : m_keyFrames) {
        if (keyFrame->leftControl().get() == &point || keyFrame->rightControl().get() == &point)
            return keyFrame.get();
    }
    return nullptr;
}

// ---- Key-frame order

int64_t Timeline::indexOfKeyFrame(const KeyFrame& keyFrame) const
{
    {
        const double time = keyFrame.anchor()->time();
        auto it = std::lower_bound(m_keyFrames.begin(), m_keyFrames.end(), time,
                                   [](const KeyFramePtr& k, double t) { return earlier(k->anchor()->time(), t); });
        // Times are unique but for NaN ones: look through the key frames of the same time.
        for (; it != m_keyFrames.end() && !earlier(time, (*it)->anchor()->time()); ++it) {
            if (it->get() == &keyFrame)
                return int64_t(it - m_keyFrames.begin());
        }
    }
    for (size_t i = 0; i < m_keyFrames.size(); ++i) {
        if (m_keyFrames[i].get() == &keyFrame)
            return int64_t(i);
    }
    return -1;
}

int64_t Timeline::anchorIndex(const TimeValue& anchor) const
{
    // The array is in order: the key frames of the anchor's time are the only candidates.
    const double time = anchor.time();
    auto it = std::lower_bound(m_keyFrames.begin(), m_keyFrames.end(), time,
                               [](const KeyFramePtr& k, double t) { return earlier(k->anchor()->time(), t); });
    for (; it != m_keyFrames.end() && !earlier(time, (*it)->anchor()->time()); ++it) {
        if ((*it)->anchor().get() == &anchor)
            return int64_t(it - m_keyFrames.begin());
    }
    return -1;
}

void Timeline::placeKeyFrame(int64_t index)
{
    if (index < 0 || index >= int64_t(m_keyFrames.size()))
        return;
    markEdited();
    const auto at = m_keyFrames.begin() + index;
    if (at != m_keyFrames.begin() && anchorEarlier(*at, *(at - 1))) {
        // Before the first key frame that comes after it.
        const auto to = std::upper_bound(m_keyFrames.begin(), at, *at, anchorEarlier);
        std::rotate(to, at, at + 1);
    } else if (at + 1 != m_keyFrames.end() && anchorEarlier(*(at + 1), *at)) {
        // After the last key frame that does not come after it.
        const auto to = std::upper_bound(at + 1, m_keyFrames.end(), *at, anchorEarlier);
        std::rotate(at, at + 1, to);
    }
}

bool Timeline::anchorTimeTaken(const TimeValue& anchor, double t) const
{
    auto it = std::lower_bound(m_keyFrames.begin(), m_keyFrames.end(), t,
                               [](const KeyFramePtr& k, double time) { return earlier(k->anchor()->time(), time); });
    for (; it != m_keyFrames.end() && (*it)->anchor()->time() == t; ++it) {
        if ((*it)->anchor().get() != &anchor)
            return true;
    }
    return false;
}

std::vector<double> Timeline::getNeighbourLimitForTimeValue(const TimeValue& point) const
{
    std::vector<double> limits;
    const size_t n = m_keyFrames.size();
    const auto nextLeft = [&](size_t i) {
        const KeyFrame& next = *m_keyFrames[i + 1];
        return next.anchor()->time() + next.leftControl()->time();
    };
    const auto previousRight = [&](size_t i) {
        const KeyFrame& previous = *m_keyFrames[i - 1];
        return previous.anchor()->time() + previous.rightControl()->time();
    };
    if (!point.controlType()) {
        // An anchor: its key frame found by its time.
        const int64_t found = anchorIndex(point);
        if (found < 0)
            return limits;
        const size_t i = size_t(found);
        if (i + 1 < n)
            limits.push_back(nextLeft(i));
        if (i > 0)
            limits.push_back(previousRight(i));
        return limits;
    }
    for (size_t i = 0; i < n; ++i) {
        const KeyFrame& keyFrame = *m_keyFrames[i];
        if (keyFrame.anchor().get() == &point) {
            if (i + 1 < n)
                limits.push_back(nextLeft(i));
            if (i > 0)
                limits.push_back(previousRight(i));
        }
        if (keyFrame.leftControl().get() == &point && i > 0)
            limits.push_back(previousRight(i));
        if (keyFrame.rightControl().get() == &point && i + 1 < n)
            limits.push_back(nextLeft(i));
    }
    return limits;
}

TimeValuePtr Timeline::getSiblingControlPointForTimeValue(const TimeValue& control) const
{
    for (const KeyFramePtr& keyFrame : m_keyFrames) {
        if (keyFrame->leftControl()->id() == control.id() && !isCollapsed(*keyFrame->rightControl()))
            return keyFrame->rightControl();
        if (keyFrame->rightControl()->id() == control.id() && !isCollapsed(*keyFrame->leftControl()))
            return keyFrame->leftControl();
    }
    return nullptr;
}

void Timeline::collapseControlPointsForAnchor(const TimeValue& anchor)
{
    const auto scope = editScope();
    for (size_t i = 0; i < m_keyFrames.size(); ++i) {
        const KeyFramePtr keyFrame = m_keyFrames[i];
        if (keyFrame->anchor()->id() != anchor.id())
            continue;
        for (const TimeValuePtr& control : {keyFrame->leftControl(), keyFrame->rightControl()}) {
            control->setTime(0.0);
            control->setValue(0.0);
        }
    }
}

void Timeline::collapseControl(const TimeValue& control)
{
    const auto scope = editScope();
    if (const KeyFrame* keyFrame = keyFrameWithControl(control)) {
        const TimeValuePtr point = keyFrame->leftControl()->id() == control.id() ? keyFrame->leftControl() : keyFrame->rightControl();
        point->setTime(0.0);
        point->setValue(0.0);
    }
}

void Timeline::toggleConnectivityForControl(const TimeValue& control)
{
    const auto scope = editScope();
    for (const KeyFramePtr& keyFrame : m_keyFrames) {
        if (keyFrame->leftControl()->id() != control.id() && keyFrame->rightControl()->id() != control.id())
            continue;
        const bool connected = !keyFrame->leftControl()->isConnected();
        keyFrame->leftControl()->setConnected(connected);
        keyFrame->rightControl()->setConnected(connected);
    }
}

void Timeline::spreadControlPointForAnchor(const TimeValue& anchor, double time, double value)
{
    const auto scope = editScope();
    for (size_t i = 0; i < m_keyFrames.size(); ++i) {
        const KeyFramePtr keyFrame = m_keyFrames[i];
        if (keyFrame->anchor()->id() != anchor.id())
            continue;
        TimeValue& left = *keyFrame->leftControl();
        TimeValue& right = *keyFrame->rightControl();
        if (i == 0) {
            spreadTo(right, time, value);
        } else if (i == m_keyFrames.size() - 1) {
            spreadTo(left, time, value);
        } else if (anchor.time() <= time + anchor.time()) {
            spreadTo(left, -time, -value);
            spreadTo(right, time, value);
        } else {
            spreadTo(left, time, value);
            spreadTo(right, -time, -value);
        }
        refresh();
    }
}

void Timeline::deleteKeyFrameForAnchor(const TimeValue& anchor)
{
    const auto scope = editScope();
    KeyFramePtr found;
    for (const KeyFramePtr& keyFrame : m_keyFrames) {
        if (keyFrame->anchor()->id() == anchor.id())
            found = keyFrame;
    }
    if (!found)
        return;
    std::erase(m_keyFrames, found);
    // Its neighbours are neighbours now.
    touchAt(found->anchor()->time());
    requestRefresh();
}

double Timeline::freeAnchorTime(const TimeValue& anchor, double wanted) const
{
    if (std::isnan(wanted) || !anchorTimeTaken(anchor, wanted) || anchorIndex(anchor) < 0)
        return wanted;
    // Towards the side the anchor comes from; the other way only when that side is full up to an
    // infinity.
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const double fromSide = anchor.time() > wanted ? kInfinity : -kInfinity;
    for (const double towards : {fromSide, -fromSide}) {
        double t = wanted;
        while (anchorTimeTaken(anchor, t)) {
            const double next = std::nextafter(t, towards);
            if (next == t)
                break;
            t = next;
        }
        if (!anchorTimeTaken(anchor, t))
            return t;
    }
    return wanted;
}

// ---- Key frames

void Timeline::addKeyFrame(const KeyFramePtr& keyFrame)
{
    if (!keyFrame)
        return;
    const auto scope = editScope();
    const double time = keyFrame->anchor()->time();
    if (anchorTimeTaken(*keyFrame->anchor(), time))
        return;
    m_keyFrames.insert(std::upper_bound(m_keyFrames.begin(), m_keyFrames.end(), keyFrame, anchorEarlier), keyFrame);
    m_heldBackKeyFrames.reset();
    touchAt(time);
}

void Timeline::addKeyFrames(std::vector<KeyFramePtr> keyFrames)
{
    std::erase(keyFrames, nullptr);
    const auto scope = editScope();
    // One-by-one insertion keeps the first key frame of each anchor time, a present one before a
    // new one (NaN equals no time, so every NaN stays): sorted stably, the new ones are checked
    // against the one before them and the present ones, then merged in.
    std::stable_sort(keyFrames.begin(), keyFrames.end(), anchorEarlier);
    std::vector<KeyFramePtr> added;
    added.reserve(keyFrames.size());
    for (KeyFramePtr& keyFrame : keyFrames) {
        const double time = keyFrame->anchor()->time();
        if (!added.empty() && added.back()->anchor()->time() == time)
            continue;
        const auto present = std::lower_bound(m_keyFrames.begin(), m_keyFrames.end(), keyFrame, anchorEarlier);
        if (present != m_keyFrames.end() && (*present)->anchor()->time() == time)
            continue;
        added.push_back(std::move(keyFrame));
    }
    std::vector<KeyFramePtr> merged;
    merged.reserve(m_keyFrames.size() + added.size());
    std::merge(m_keyFrames.begin(), m_keyFrames.end(), added.begin(), added.end(), std::back_inserter(merged), anchorEarlier);
    m_keyFrames = std::move(merged);
    if (!m_keyFrames.empty())
        m_heldBackKeyFrames.reset();
    touchAll();
}

KeyFramePtr Timeline::getKeyFrameAt(int64_t index) const
{
    if (index < 0 || index >= int64_t(m_keyFrames.size()))
        return nullptr;
    return m_keyFrames[size_t(index)];
}

void Timeline::setKeyFrame(const KeyFramePtr& keyFrame, int64_t index)
{
    if (!keyFrame)
        return;
    const auto scope = editScope();
    if (index < 0 || index >= int64_t(m_keyFrames.size()))
        return;
    const double replacedTime = m_keyFrames[size_t(index)]->anchor()->time();
    m_keyFrames[size_t(index)] = keyFrame;
    placeKeyFrame(index);
    touchAt(replacedTime);
    touchAt(keyFrame->anchor()->time());
}

void Timeline::toggleSelection()
{
    const std::shared_ptr<Timelines> store = parentStore();
    if (!store)
        return;
    if (m_isSelected)
        store->deselect();
    else
        store->selectTimeline(*this);
}
