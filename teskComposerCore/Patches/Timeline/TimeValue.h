#pragma once

#include "TKChangeNotifier.h"
#include "TKUUID.h"

#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class KeyFrame;
class Timeline;
class TimeValue;

using TimelinePtr = std::shared_ptr<Timeline>;
using TimeValuePtr = std::shared_ptr<TimeValue>;

// The side of its anchor on which a control point lies.
enum class ControlType {
    leftControlType,  // the incoming control, before the anchor
    rightControlType, // the outgoing control, after it
};

// The published properties of a point.
enum class TimeValueProperty {
    time,
    value,
};

// One point of a key-framed curve: the anchor of a key frame (absolute time and value) or one of
// its two Bezier controls (time and value as offsets from the anchor).
//
// Assigning a time runs the curve's rules, in this order: an anchor of the curve given the time
// of another anchor takes the next representable time on the side it comes from instead (see
// Timeline::freeAnchorTime); a time that differs from the current one becomes the backup time
// (not while a correction pass runs) and asks the curve for a refresh; the time is stored, and
// an anchor's key frame takes its sorted place in the curve; a control given a time on the wrong
// side of its anchor (a left control after it, a right control before it) takes its previous
// time back, or 0 when that was on the wrong side too. A changed value asks for a refresh as
// well. objectWillChange() fires before every assignment of time or value, changed or not, on
// the assigning thread.
//
// The members from limits() to spreadControls() hand the point to its curve's editing rules
// (Timeline) and do nothing once the curve is gone.
//
// Threads: changes run under the edit lock of the curve's store (Timelines::EditScope); read a
// point on the editing thread or under that lock.
class TimeValue {
public:
    // A point of the curve at (0, 0): an anchor until a key frame makes it a control.
    static TimeValuePtr make(const TimelinePtr& parentTimeline);
    // A point of the curve read from a file: its time (also its backup time) and value given at
    // once, as assigning them would leave them, without asking the curve for a refresh (the
    // reader asks once for the whole curve).
    static TimeValuePtr makeRead(const TimelinePtr& parentTimeline, double time, double value);
    TimeValue(const TimeValue&) = delete;
    TimeValue& operator=(const TimeValue&) = delete;

    const QUuid& id() const { return m_id; }
    TimelinePtr parentTimeline() const { return m_parentTimeline.lock(); }

    // None for an anchor; set by the key frame that takes the point as a control.
    std::optional<ControlType> controlType() const { return m_controlType; }
    void setControlType(std::optional<ControlType> type);

    // The last time given to the point from outside a correction pass; an assignment made
    // during a pass of the curve is ignored.
    double backupTime() const { return m_backupTime; }
    void setBackupTime(double time);

    double time() const { return m_time; }
    void setTime(double time);
    double value() const { return m_value; }
    void setValue(double value);

    // Whether the key frame's two controls move mirrored (a flag for the editor; moving one
    // control never moves the other).
    bool isConnected() const { return m_isConnected; }
    void setConnected(bool connected);

    // Whether the side rule refuses the time: above 0 for a left control, below 0 for a right
    // one. An anchor takes every time.
    bool isOnWrongSide(double t) const;
    // For a control, t when it lies on the control's side of the anchor, else 0 (NaN included);
    // for an anchor, t.
    double limitedToSide(double t) const;

    // ---- Editing rules, forwarded to the parent curve
    // The absolute times that bound the point's movement (see Timeline).
    std::vector<double> limits() const;
    // The other control of the point's key frame, unless it lies on the anchor.
    TimeValuePtr sibling() const;
    // Of an anchor: deletes its key frame.
    void deleteKeyFrame();
    // Of a control: moves it onto its anchor.
    void collapse();
    // Of a control: flips the connected flag of both controls of its key frame.
    void toggleConnectivity();
    // Of an anchor: moves both controls onto it.
    void collapseControls();
    // Of an anchor: places its controls at the offset (time, value) and its mirror image.
    void spreadControls(double time, double value);

    // A new point of the same curve at this point's time and value (a new id, no control type).
    // A point whose curve is gone gives a point without a curve.
    TimeValuePtr copy() const;
    // A new point of this point's curve at the sums of the two points' times and values: an
    // anchor plus one of its controls gives the control's absolute place.
    TimeValuePtr adding(const TimeValue& other) const;

    TKSignal<TimeValueProperty>& objectWillChange() { return m_willChange.signal(); }

private:
    friend class KeyFrame;
    friend class Timeline;

    explicit TimeValue(const TimelinePtr& parentTimeline);
    // The key frame that took the point (as anchor or control), so that a change of the point
    // has the correction pass look at that key frame's neighbours only.
    void setKeyFrame(const std::shared_ptr<KeyFrame>& keyFrame);

    // setTime() under the edit lock.
    void assignTime(double time, const TimelinePtr& parent);

    // The numbers first: a walk over many points (a large curve drawn) reads one cache line of
    // each.
    double m_time = 0.0;
    double m_value = 0.0;
    const QUuid m_id;
    const std::weak_ptr<Timeline> m_parentTimeline;
    std::optional<ControlType> m_controlType;
    double m_backupTime = 0.0;
    bool m_isConnected = true;
    // Set once a second key frame took the point: its changes have the whole curve looked at.
    bool m_inSeveralKeyFrames = false;
    std::weak_ptr<KeyFrame> m_keyFrame;
    TKChangeNotifier<TimeValueProperty> m_willChange;
};
