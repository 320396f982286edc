#pragma once

#include "Timelines.h"
#include "TKChangeNotifier.h"
#include "TKUUID.h"
#include "TKColor.h"

#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class KeyFrame;
class TimeValue;

using KeyFramePtr = std::shared_ptr<KeyFrame>;
using TimelinePtr = std::shared_ptr<Timeline>;
using TimeValuePtr = std::shared_ptr<TimeValue>;

// The published properties of a curve; refresh is the announcement of a refresh task.
enum class TimelineProperty {
    keyFramesArray,
    visible,
    color,
    refresh,
};

// One key-framed curve of a Timeline patch and the output it drives: key frames in ascending
// anchor time, joined by cubic Bezier segments.
//
// The key-frame order holds at every moment the curve's lock is free: ascending anchor time, NaN
// times last. Every change that can break it restores it before it returns: an anchor given a
// new time takes its key frame to its sorted place at once (a binary search and one rotation,
// however many key frames it passes; no other key frame changes), as does a key frame given
// another anchor; addKeyFrame and addKeyFrames insert at the sorted place; setKeyFramesArray and
// setKeyFrame sort what they put in place, key frames whole. So readers (the Timeline patch's
// evaluation, the editor) find key frames by binary search.
//
// Every change of a point's time or value asks for a refresh: a task on the main queue
// (TKMainQueue, one per request) that runs the correction pass and then announces the curve
// through objectWillChange(TimelineProperty::refresh). The pass keeps the curve drawable: it
// shortens a right control that reaches past the next key frame's left control (or that left
// control), and gives a shortened control its backup length back once there is room again. It
// looks at each pair of neighbouring key frames on its own (a pair's step reads and writes only
// the right control of the first and the left control of the second), so a pass looks only at
// the pairs whose points, backup times or neighbours changed since the last pass: around a moved
// key frame its old and its new neighbours, found by binary search on the anchor times. Each pass
// that changes a time asks for another; the series comes to rest with a pass that changes
// nothing, in the state that passes over every pair of the curve would reach.
//
// No two anchors of the curve share a time: an anchor given another's time is moved next to it
// (freeAnchorTime).
//
// The editing rules take a point of the curve and find its key frame by the point's id; a point
// of no key frame of the curve changes nothing. Times are compared exactly, except that a NaN
// time equals a NaN time (so assigning NaN again is no change), and NaN sorts after every other
// time in the key-frame order.
//
// Threads: every change runs under the edit lock of the curve's store (Timelines::EditScope; a
// curve outside any store takes no lock). The playing composition reads the curve under that
// lock; read it on the editing thread or under the lock.
class Timeline : public std::enable_shared_from_this<Timeline> {
public:
    // A curve without store or key frames, no port names, visible, blue, not selected.
    static TimelinePtr make();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    const QUuid& id() const { return m_id; }
    std::shared_ptr<Timelines> parentStore() const { return m_parentStore.lock(); }
    void setParentStore(const std::weak_ptr<Timelines>& store);
    // The lock that guards the curve's changes, for one gesture of an editor.
    Timelines::EditScope editScope() const { return Timelines::EditScope(parentStore()); }

    // The key frames in ascending anchor time (NaN last); never none.
    const std::vector<KeyFramePtr>& keyFramesArray() const { return m_keyFrames; }
    // The key frame's place in the array, -1 when the curve does not hold it (by binary search
    // on its anchor time; a key frame whose anchor no longer has the time it was placed by is
    // looked for through the whole array).
    int64_t indexOfKeyFrame(const KeyFrame& keyFrame) const;
    // Grows at every change of the curve that a drawing of it shows (points, key frames).
    uint64_t editStamp() const { return m_editStamp.load(std::memory_order_relaxed); }
    // Puts the key frames in place (nones are left out), sorted by anchor time, key frames whole
    // (a stable sort: key frames of one time keep their order).
    void setKeyFramesArray(std::vector<KeyFramePtr> keyFrames);

    // The key frames of the persisted form that a read held back unread (too many), or none. A
    // curve without key frames of its own is written with them, as they were stored; the first key
    // frame added to the curve lets them go.
    const TKArrayPtr& heldBackKeyFrames() const { return m_heldBackKeyFrames; }
    void setHeldBackKeyFrames(TKArrayPtr keyFrames);

    // "Output " and the curve's place in its store, from 1.
    const QString& outputPortName() const { return m_outputPortName; }
    void setOutputPortName(const QString& name);
    // The name the user gave the curve; every assignment tells the store's
    // timelinesCountChanged(), so that the patch shows the name on its output.
    const QString& outputPortDisplayName() const { return m_outputPortDisplayName; }
    void setOutputPortDisplayName(const QString& name);
    bool visible() const { return m_visible; }
    void setVisible(bool visible);
    const TKColor& color() const { return m_color; }
    void setColor(const TKColor& color);
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);
    // True while a correction pass of the curve runs.
    bool valueCorrectionInProgress() const { return m_valueCorrectionInProgress; }

    // Asks for a correction pass over every pair of key frames and an announcement (a task on
    // the main queue).
    void refresh();

    // ---- Editing rules
    // The absolute times that bound the point: for an anchor the next key frame's left control
    // (upper bound) then the previous key frame's right control (lower bound), for a left control
    // the previous right control, for a right control the next left control; only those that
    // exist.
    std::vector<double> getNeighbourLimitForTimeValue(const TimeValue& point) const;
    // The other control of the control's key frame, unless it lies on its anchor.
    TimeValuePtr getSiblingControlPointForTimeValue(const TimeValue& control) const;
    // Moves both controls of the anchor's key frame onto the anchor (backup times 0).
    void collapseControlPointsForAnchor(const TimeValue& anchor);
    // Moves one control onto its anchor.
    void collapseControl(const TimeValue& control);
    // Flips the connected flag of both controls of the control's key frame (the left control's
    // flag decides).
    void toggleConnectivityForControl(const TimeValue& control);
    // Places the controls of the anchor's key frame at the offset (time, value) and its mirror
    // image: the first key frame moves only its right control, the last only its left one; a
    // control refuses a time on the wrong side and then keeps its backup time. Then refreshes.
    void spreadControlPointForAnchor(const TimeValue& anchor, double time, double value);
    // Removes the anchor's key frame, then refreshes.
    void deleteKeyFrameForAnchor(const TimeValue& anchor);

    // The time that the anchor of one of the curve's key frames takes when given `wanted`: wanted
    // itself, unless another anchor of the curve has that time; then the nearest representable
    // time on the side the anchor comes from (below when its time is lower, else above), past
    // the other anchors there. NaN, and a point that is no anchor of the curve, keep `wanted`.
    double freeAnchorTime(const TimeValue& anchor, double wanted) const;

    // ---- Key frames
    // Inserts the key frame at its place in anchor-time order, unless a key frame has its anchor
    // time already (then nothing happens). Asks for no refresh.
    void addKeyFrame(const KeyFramePtr& keyFrame);
    // The same for each key frame in order, in n log n time for any order of the times.
    void addKeyFrames(std::vector<KeyFramePtr> keyFrames);
    // None outside 0 ..< count.
    KeyFramePtr getKeyFrameAt(int64_t index) const;
    // Replaces the key frame at the index (nothing outside 0 ..< count, or for none); the new key
    // frame then takes its sorted place.
    void setKeyFrame(const KeyFramePtr& keyFrame, int64_t index);

    // Selects the curve in its store, or deselects every curve when it is the selected one.
    void toggleSelection();

    TKSignal<TimelineProperty>& objectWillChange() { return m_willChange.signal(); }

    // Passes in a row that changed something after which debug builds assert: a series of passes
    // always comes to rest long before.
    static constexpr int kMaximumPassesInARow = 1000;

private:
    friend class KeyFrame;
    friend class TimeValue;

    Timeline() = default;

    // Something a drawing of the curve shows changed: the next refresh task runs a pass.
    void markEdited() { m_editStamp.fetch_add(1, std::memory_order_relaxed); }
    // The pairs of neighbours around the anchor time t (those of the key frame at t, or of the
    // key frames either side of t) need a look by the next pass.
    void touchAt(double t);
    // The pairs of the point's key frame need a look: its control or backup time changed. A
    // control of no known key frame, or of several, has every pair looked at.
    void touchPoint(const TimeValue& point);
    // Every pair needs a look.
    void touchAll();
    // Asks for a pass over what was touched and an announcement (a task on the main queue; the
    // changes of a pass ask for one task together, when the pass ends).
    void requestRefresh();
    // The place of the key frame whose anchor is the point, found by the anchor's current time;
    // -1 for none.
    int64_t anchorIndex(const TimeValue& anchor) const;
    // Moves the key frame at the index, whose anchor time changed, to its sorted place.
    void placeKeyFrame(int64_t index);
    // Whether another anchor than `anchor` has the time t.
    bool anchorTimeTaken(const TimeValue& anchor, double t) const;
    void runRefreshTask();
    // The correction pass: a step for each pair that was touched.
    void correctKeyFrameValues();
    // The step of the pass for the pair of key frames i - 1 and i.
    void correctPair(size_t i);
    // Sorts the key frames by anchor time, key frames whole.
    void sortKeyFrames();
    // The first key frame with the point (by id) as its left or right control, or none.
    KeyFrame* keyFrameWithControl(const TimeValue& point) const;

    const QUuid m_id = TKNewUUID();
    std::weak_ptr<Timelines> m_parentStore;
    std::vector<KeyFramePtr> m_keyFrames;
    TKArrayPtr m_heldBackKeyFrames;
    QString m_outputPortName;
    QString m_outputPortDisplayName;
    bool m_visible = true;
    TKColor m_color{0.0, 0.0, 1.0, 1.0};
    bool m_isSelected = false;
    bool m_valueCorrectionInProgress = false;
    // What the next pass looks at: the anchor times touched, or every pair.
    std::vector<double> m_touchedTimes;
    bool m_allTouched = false;
    // A change made by the running pass asked for another pass.
    bool m_passAskedForAnother = false;

    // A refresh task runs a pass only when the curve changed since the last pass that changed
    // nothing: that pass would change nothing again.
    std::atomic<uint64_t> m_editStamp{0};
    uint64_t m_restingStamp = UINT64_MAX;
    int m_passesInARow = 0;

    TKChangeNotifier<TimelineProperty> m_willChange;
};
