/*
 * Turns presses, moves, releases and double clicks on the curve canvas into edits of the timelines
 * store, which it reaches through the host's callbacks. A press records the hit and holds on to
 * the objects under it; moves past a threshold drag the anchor or control, and a release without a
 * drag acts as a click. Each drag step looks the grabbed objects up again before it edits, because
 * indexes may shift between events. Click edits share one path that opens an edit scope and
 * reports only real changes. Cancelling returns to idle, and each new press starts there.
 */
#include "CurveGestureController.h"

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"

#include <QLineF>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The saved numbers of a key frame: what a gesture may change.
using CurveKeyFrameNumbers = std::array<double, 6>;

// Order: time and value of the anchor, then of the left control, then of the right. A missing key
// frame or point counts as zeros, so two snapshots can be compared without null checks.
CurveKeyFrameNumbers curveNumbersOf(const KeyFramePtr& keyFrame)
{
    if (!keyFrame)
        return {};
    const auto number = [](const TimeValuePtr& p, bool time) { return p ? (time ? p->time() : p->value()) : 0.0; };
    return {number(keyFrame->anchor(), true),      number(keyFrame->anchor(), false),
            number(keyFrame->leftControl(), true), number(keyFrame->leftControl(), false),
            number(keyFrame->rightControl(), true), number(keyFrame->rightControl(), false)};
}

// Equal, NaN equal to NaN.
bool curveSameNumbers(const CurveKeyFrameNumbers& a, const CurveKeyFrameNumbers& b)
{
    for (size_t i = 0; i < a.size(); ++i) {
        // NaN differs from itself, so without the second test a key frame holding one would count
        // as changed at every drag step.
        if (a[i] != b[i] && !(std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    }
    return true;
}

} // namespace

CurveGestureController::CurveGestureController(Host host) : m_host(std::move(host)) {}

// Changes nothing in the model. A gesture still under way is cancelled first, even when the new
// hit is invalid and the press is refused.
bool CurveGestureController::press(const Hit& hit, QPointF position, Qt::KeyboardModifiers)
{
    cancel();
    if (!hit.isValid())
        return false;
    const TimelinesPtr store = m_host.store ? m_host.store() : nullptr;
    if (!store)
        return false;
    m_active = true;
    m_pressHit = hit;
    m_pressPosition = position;
    // Pressing at (103, 98) on a handle centred at (100, 100) gives (3, -2). Drags subtract this,
    // so the handle does not jump to the pointer on the first step.
    m_grabOffset = hit.key.point != CurvePointRole::none ? position - hit.centre : QPointF();
    // The objects themselves are held, not just their indexes, so that a drag can find its point
    // again after key frames were added, removed or reordered.
    if (hit.key.point != CurvePointRole::none) {
        m_grabbedTimeline = store->timelineAt(hit.key.timelineIndex);
        m_grabbedKeyFrame = curveKeyFrame(*store, hit.key.timelineIndex, hit.key.keyFrameIndex);
        m_grabbedPoint = curvePoint(*store, hit.key);
    }
    return true;
}

void CurveGestureController::move(QPointF position, Qt::KeyboardModifiers modifiers)
{
    if (!m_active || m_afterDoubleClick)
        return;
    if (!m_dragging) {
        // A shorter movement still counts as a click. Once the threshold is passed the gesture
        // stays a drag, even if the pointer comes back to the press point.
        if (QLineF(m_pressPosition, position).length() < kDragThreshold)
            return;
        m_dragging = true;
    }
    m_lastDragPosition = position;
    switch (m_pressHit.key.point) {
    case CurvePointRole::anchor:
        dragAnchor(position, modifiers);
        break;
    case CurvePointRole::leftControl:
    case CurvePointRole::rightControl:
        dragControl(position, modifiers);
        break;
    case CurvePointRole::none:
        break; // a stroke does not drag
    }
}

void CurveGestureController::release(QPointF position, Qt::KeyboardModifiers modifiers)
{
    // Also ends here when a drag lost its key frame, since the drag step then cleared the active
    // flag.
    if (!m_active)
        return;
    if (m_afterDoubleClick) {
        cancel();
        return;
    }
    const bool wasDragging = m_dragging;
    // The model may have moved the point aside (a taken time): the drag ends where it put the
    // point, and only a release elsewhere moves it once more.
    if (wasDragging && position != m_lastDragPosition)
        move(position, modifiers);
    // Copied after the last move, which may have updated the indexes, and before endDrag, which
    // can call out to the host.
    const Hit hit = m_pressHit;
    endDrag();
    if (hit.key.point == CurvePointRole::none) {
        // The add acts at the press point, whether or not the pointer moved.
        if (modifiers.testFlag(Qt::AltModifier))
            addKeyFrame(hit.key.timelineIndex, m_pressPosition);
        else if (!wasDragging)
            toggleSelection(hit.key.timelineIndex);
    } else if (!wasDragging) {
        m_pressHit = hit;
        click(modifiers);
    }
    cancel();
}

// Refuses strokes without touching the current gesture. For a handle it stays active with nothing
// grabbed, so that moves are ignored and the next release only resets the state.
bool CurveGestureController::doubleClick(const Hit& hit)
{
    if (!hit.isValid() || hit.key.point == CurvePointRole::none)
        return false;
    cancel();
    // The release that follows belongs to the double click.
    m_active = true;
    m_afterDoubleClick = true;
    m_pressHit = hit;
    if (m_host.openValueInput)
        m_host.openValueInput(hit.key);
    return true;
}

void CurveGestureController::cancel()
{
    // Read before the fields below are cleared; the host is told only if something drawn for the
    // drag disappears, and only once the state is fully reset.
    const bool drawn = m_draggedPoint.isValid() || m_readout.visible;
    m_active = false;
    m_dragging = false;
    m_afterDoubleClick = false;
    m_isSpreadingControls = false;
    m_hasToggledConnectivity = false;
    m_pressHit = {};
    m_grabbedTimeline.reset();
    m_grabbedKeyFrame.reset();
    m_grabbedPoint.reset();
    m_draggedPoint = {};
    m_readout.visible = false;
    if (drawn)
        notifyChanged();
}

// Unlike cancel, keeps the active flag, the press hit and the grabbed objects, so release can
// still finish the gesture.
void CurveGestureController::endDrag()
{
    const bool drawn = m_draggedPoint.isValid() || m_readout.visible;
    m_draggedPoint = {};
    m_readout.visible = false;
    m_isSpreadingControls = false;
    m_hasToggledConnectivity = false;
    m_dragging = false;
    if (drawn)
        notifyChanged();
}

void CurveGestureController::notifyChanged()
{
    if (m_host.changed)
        m_host.changed();
}

void CurveGestureController::stepChanged()
{
    if (m_host.edited)
        m_host.edited();
}

// Finds the grabbed objects by identity and rewrites the key's indexes: if the curve at index 0
// was removed, a grabbed curve at index 2 is now addressed as 1. Fails when the curve or key frame
// is gone, or when the key frame no longer holds the grabbed point.
bool CurveGestureController::regrab()
{
    const TimelinesPtr store = m_host.store ? m_host.store() : nullptr;
    if (!store || !m_grabbedTimeline || !m_grabbedKeyFrame || !m_grabbedPoint)
        return false;
    // The curve and the key frame where they are now (another editor may have changed them).
    const std::vector<TimelinePtr>& timelines = store->timelinesArray();
    const auto curve = std::find(timelines.begin(), timelines.end(), m_grabbedTimeline);
    const int64_t keyFrame = curve != timelines.end() ? m_grabbedTimeline->indexOfKeyFrame(*m_grabbedKeyFrame) : -1;
    const bool stillThere = keyFrame >= 0 && (m_grabbedKeyFrame->anchor() == m_grabbedPoint || m_grabbedKeyFrame->leftControl() == m_grabbedPoint ||
                                              m_grabbedKeyFrame->rightControl() == m_grabbedPoint);
    if (!stillThere)
        return false;
    m_pressHit.key.timelineIndex = int(curve - timelines.begin());
    m_pressHit.key.keyFrameIndex = int(keyFrame);
    return true;
}

void CurveGestureController::dragAnchor(QPointF position, Qt::KeyboardModifiers modifiers)
{
    // The callback needs no test here: a drag can only follow a press that obtained a store
    // through it.
    const TimelinesPtr store = m_host.store();
    if (!store)
        return;
    const CurveMapping mapping = m_host.mapping();
    if (!mapping.isValid())
        return;
    const QPointF model = mapping.toModel(position - m_grabOffset);
    const auto scope = store->editScope();
    if (!regrab()) {
        // The key frame left its curve: the drag has nothing left to move.
        endDrag();
        m_active = false;
        return;
    }
    const KeyFramePtr keyFrame = m_grabbedKeyFrame;
    const TimeValuePtr anchor = m_grabbedPoint;
    const CurveKeyFrameNumbers before = curveNumbersOf(keyFrame);
    // Spreading leaves the anchor in place, so its first step removes the readout and dragged
    // point that earlier steps may have shown.
    if (modifiers.testFlag(Qt::ControlModifier)) {
        if (!m_isSpreadingControls) {
            m_isSpreadingControls = true;
            if (m_draggedPoint.isValid() || m_readout.visible) {
                m_draggedPoint = {};
                m_readout.visible = false;
                notifyChanged();
            }
        }
        // Passes the pointer's offset from the anchor: pointer at (3, 2) and anchor at (2.5, 1)
        // give (0.5, 1).
        anchor->spreadControls(model.x() - anchor->time(), model.y() - anchor->value());
    } else if (m_isSpreadingControls) {
        return; // a drag that spread the controls no longer moves the key frame
    } else {
        anchor->setTime(model.x());
        anchor->setValue(model.y());
        // The key frame took its place among the others: the key follows it.
        m_pressHit.key.keyFrameIndex = int(m_grabbedTimeline->indexOfKeyFrame(*keyFrame));
        m_readout = {true, position, model, kCurveAnchorRadius};
        m_draggedPoint = m_pressHit.key;
        notifyChanged();
    }
    // The view is refreshed at every step, but an edit is reported only when one of the six
    // numbers differs.
    if (!curveSameNumbers(before, curveNumbersOf(keyFrame)))
        stepChanged();
}

// Controls are stored relative to their anchor. With the anchor at (2, 10) and the pointer at
// (2.5, 13), the control becomes (0.5, 3) and a connected sibling (-0.5, -3).
void CurveGestureController::dragControl(QPointF position, Qt::KeyboardModifiers modifiers)
{
    const TimelinesPtr store = m_host.store();
    if (!store)
        return;
    const CurveMapping mapping = m_host.mapping();
    if (!mapping.isValid())
        return;
    const auto scope = store->editScope();
    if (!regrab()) {
        endDrag();
        m_active = false;
        return;
    }
    const KeyFramePtr keyFrame = m_grabbedKeyFrame;
    const TimeValuePtr control = m_grabbedPoint;
    const TimeValuePtr anchor = keyFrame->anchor();
    const CurveKeyFrameNumbers before = curveNumbersOf(keyFrame);
    // Toggles once per drag; otherwise each move with Control held would flip the connection
    // again. It comes before the connection test below, so the new state already applies to this
    // step.
    if (modifiers.testFlag(Qt::ControlModifier) && !m_hasToggledConnectivity) {
        control->toggleConnectivity();
        m_hasToggledConnectivity = true;
    }
    const QPointF absolute = mapping.toModel(position - m_grabOffset);
    const double t = absolute.x() - anchor->time();
    const double v = absolute.y() - anchor->value();
    control->setTime(t);
    control->setValue(v);
    if (control->isConnected()) {
        if (const TimeValuePtr sibling = control->sibling()) {
            // Mirrors what the control holds after its setters ran, not the requested t and v.
            sibling->setTime(-control->time());
            sibling->setValue(-control->value());
        }
    }
    // The readout shows absolute time and value, so the anchor is added back.
    m_readout = {true, position, QPointF(t + anchor->time(), v + anchor->value()), kCurveControlRadius};
    m_draggedPoint = m_pressHit.key;
    notifyChanged();
    if (!curveSameNumbers(before, curveNumbersOf(keyFrame)))
        stepChanged();
}

// On an anchor Alt wins over Control. On a control handle Alt has no effect of its own, as only
// anchors delete their key frame.
void CurveGestureController::click(Qt::KeyboardModifiers modifiers)
{
    const CurvePointKey key = m_pressHit.key;
    const bool option = modifiers.testFlag(Qt::AltModifier);
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    if (key.point == CurvePointRole::anchor) {
        if (option)
            deleteKeyFrame(key);
        else if (control)
            collapse(key);
        else
            toggleSelection(key.timelineIndex);
    } else {
        if (control)
            collapse(key);
        else
            toggleSelection(key.timelineIndex);
    }
}

// Requires a selected timeline, a finite model point and a free time.
bool CurveGestureController::canAddKeyFrame(int timelineIndex, QPointF canvasPoint) const
{
    const TimelinesPtr store = m_host.store ? m_host.store() : nullptr;
    if (!store)
        return false;
    const CurveMapping mapping = m_host.mapping();
    if (!mapping.isValid())
        return false;
    const TimelinePtr timeline = store->timelineAt(timelineIndex);
    if (!timeline || !timeline->isSelected())
        return false;
    const QPointF model = mapping.toModel(canvasPoint);
    if (!std::isfinite(model.x()) || !std::isfinite(model.y()))
        return false;
    for (const KeyFramePtr& keyFrame : timeline->keyFramesArray()) {
        // The comparison is exact: a key frame at 0.5 blocks 0.5 but not 0.5001.
        if (keyFrame->anchor() && keyFrame->anchor()->time() == model.x())
            return false;
    }
    return true;
}

// The edit returns whether it changed anything. The inner block closes the edit scope before the
// host hears of the change.
bool CurveGestureController::editCurve(const std::function<bool(Timelines&)>& edit)
{
    const TimelinesPtr store = m_host.store ? m_host.store() : nullptr;
    if (!store)
        return false;
    bool changed = false;
    {
        const auto scope = store->editScope();
        changed = edit(*store);
    }
    if (changed && m_host.edited)
        m_host.edited();
    return changed;
}

bool CurveGestureController::addKeyFrame(int timelineIndex, QPointF canvasPoint)
{
    return editCurve([&](Timelines& store) {
        if (!canAddKeyFrame(timelineIndex, canvasPoint))
            return false;
        const TimelinePtr timeline = store.timelineAt(timelineIndex);
        const size_t count = timeline->keyFramesArray().size();
        const QPointF model = m_host.mapping().toModel(canvasPoint);
        store.addAnchorToTimeline(timeline, model.x(), model.y());
        // Success is judged by the key frame count, so an add that left the curve as it was is not
        // reported as an edit.
        return timeline->keyFramesArray().size() != count;
    });
}

bool CurveGestureController::deleteKeyFrame(const CurvePointKey& key)
{
    return editCurve([&](Timelines& store) {
        const TimelinePtr timeline = store.timelineAt(key.timelineIndex);
        // A key naming a control yields no anchor here, and nothing is deleted.
        const TimeValuePtr anchor = key.point == CurvePointRole::anchor ? curvePoint(store, key) : nullptr;
        if (!timeline || !anchor)
            return false;
        const size_t count = timeline->keyFramesArray().size();
        anchor->deleteKeyFrame();
        return timeline->keyFramesArray().size() != count;
    });
}

bool CurveGestureController::collapse(const CurvePointKey& key)
{
    return editCurve([&](Timelines& store) {
        const KeyFramePtr keyFrame = curveKeyFrame(store, key.timelineIndex, key.keyFrameIndex);
        const TimeValuePtr point = curvePoint(store, key);
        if (!keyFrame || !point)
            return false;
        const CurveKeyFrameNumbers before = curveNumbersOf(keyFrame);
        if (key.point == CurvePointRole::anchor)
            point->collapseControls();
        else
            point->collapse();
        // A collapse that leaves all six numbers as they were is not reported.
        return !curveSameNumbers(before, curveNumbersOf(keyFrame));
    });
}

// Opens its own scope instead of going through editCurve, so a selection change does not call the
// host's edited callback.
void CurveGestureController::toggleSelection(int timelineIndex)
{
    const TimelinesPtr store = m_host.store ? m_host.store() : nullptr;
    if (!store)
        return;
    const auto scope = store->editScope();
    if (const TimelinePtr timeline = store->timelineAt(timelineIndex))
        timeline->toggleSelection();
}
