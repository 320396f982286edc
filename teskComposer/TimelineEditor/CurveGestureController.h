#pragma once

#include "CurveGeometry.h"

#include <QPointF>

#include <functional>

// The gestures of the curve canvas, without widgets: press, move, release and double-click, each
// with the modifiers of its own event (Alt for Option, Ctrl for Control). A press on a handle or
// a stroke is taken; drags start after 2 pixels. Each event's writes run in one edit scope of
// the store, never held between events.
//
// A drag holds the point it took at the press, wherever the key frame's new time puts it in its
// curve; it ends when the key frame leaves the curve. Every step that changes a curve marks the
// edit at once, so a drag cut short (cancel()) has marked what it did; cancel() keeps it and
// takes the read-out and the limit lines away.
class CurveGestureController {
public:
    struct Host {
        std::function<TimelinesPtr()> store;
        std::function<CurveMapping()> mapping;
        // A gesture changed a curve (each step of a drag that changed it, a click at once).
        std::function<void()> edited;
        // The manual value input for a point.
        std::function<void(const CurvePointKey&)> openValueInput;
        // Something that is drawn changed (dragged point, read-out).
        std::function<void()> changed;
    };

    // What a press hit: a point (key.point set) or a timeline's stroke (key.point none). A point's
    // handle is drawn at `centre` (which a point beyond the canvas is kept inside).
    struct Hit {
        CurvePointKey key;
        QPointF centre;
        bool isValid() const { return key.timelineIndex >= 0; }
    };

    // The drag read-out: shown at `position` (the pointer), with the model point `value`.
    struct Readout {
        bool visible = false;
        QPointF position;
        QPointF value;
        double radius = 0.0; // of the dragged handle
    };

    static constexpr double kDragThreshold = 2.0;

    explicit CurveGestureController(Host host);

    // False when nothing was hit: the press is not taken.
    bool press(const Hit& hit, QPointF position, Qt::KeyboardModifiers modifiers);
    void move(QPointF position, Qt::KeyboardModifiers modifiers);
    void release(QPointF position, Qt::KeyboardModifiers modifiers);
    // Opens the value input of the point hit; false for anything else.
    bool doubleClick(const Hit& hit);
    // Ends a gesture without its release action (focus lost, the canvas hidden, the store
    // replaced): what it changed stays, marked; the read-out and limit lines go.
    void cancel();

    bool isActive() const { return m_active; }
    bool isDragging() const { return m_dragging; }
    // The point being moved (limit lines are drawn for it); invalid otherwise.
    const CurvePointKey& draggedPoint() const { return m_draggedPoint; }
    const Readout& readout() const { return m_readout; }

    // ---- Commands (the context menu; the gestures use them too). Each returns whether it
    // changed a curve, and marks the edit.
    // A key frame with collapsed controls at the model point under `canvasPoint`, on a selected
    // timeline at a free time.
    bool addKeyFrame(int timelineIndex, QPointF canvasPoint);
    bool deleteKeyFrame(const CurvePointKey& anchor);
    // Of an anchor: both controls; of a control: that one.
    bool collapse(const CurvePointKey& point);
    void toggleSelection(int timelineIndex);
    // Whether addKeyFrame() would add one.
    bool canAddKeyFrame(int timelineIndex, QPointF canvasPoint) const;

private:
    // The point taken at the press, still in its curve: the key follows it to its place.
    bool regrab();
    void dragAnchor(QPointF position, Qt::KeyboardModifiers modifiers);
    void dragControl(QPointF position, Qt::KeyboardModifiers modifiers);
    // A drag step changed the key frame: the edit is marked now.
    void stepChanged();
    void click(Qt::KeyboardModifiers modifiers);
    void endDrag();
    void notifyChanged();
    // Runs an edit of the store in one edit scope; marks the document edited when it changed a
    // curve, and returns whether it did.
    bool editCurve(const std::function<bool(Timelines&)>& edit);

    Host m_host;
    bool m_active = false;
    bool m_dragging = false;
    bool m_afterDoubleClick = false;
    bool m_isSpreadingControls = false;
    bool m_hasToggledConnectivity = false;
    Hit m_pressHit;
    // What the press took: a point of a key frame of a curve (none for a stroke).
    TimelinePtr m_grabbedTimeline;
    KeyFramePtr m_grabbedKeyFrame;
    TimeValuePtr m_grabbedPoint;
    QPointF m_pressPosition;
    // Where the last step of the drag moved the point to: a release there moves nothing again.
    QPointF m_lastDragPosition;
    // Pointer position less the handle's centre at the press: the handle keeps this offset.
    QPointF m_grabOffset;
    CurvePointKey m_draggedPoint;
    Readout m_readout;
};
