#pragma once

#include "TKChangeNotifier.h"
#include "TKColor.h"
#include "TKPatch.h"
#include "TKSignal.h"
#include "TKValue.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Timeline;
class Timelines;

using TimelinePtr = std::shared_ptr<Timeline>;
using TimelinesPtr = std::shared_ptr<Timelines>;

// The published properties of a store; update is the announcement of an update task.
enum class TimelinesProperty {
    timelinesArray,
    x_zoom_factor,
    y_zoom_factor,
    update,
};

// The curves of one Timeline patch, in output order (the curve at position i drives the output
// "Output i+1"), with the view state of the curve editor (shown ranges, zoom factors), the
// selection, and the reader of the curves' persisted form.
//
// Observation: objectWillChange() fires before each assignment of a published property, on the
// assigning thread; update() announces a change later, from a task on the main queue (one task
// per call). timelinesCountChanged() fires, on the changing thread, when a curve is added or
// deleted and at every assignment of a curve's display name: the patch rebuilds its outputs.
//
// Threads: every change of the store, its curves, their key frames and points happens under the
// store's edit lock: the graph lock of the owning patch (which the playing composition holds for
// each frame), or the store's own lock while no patch owns it. Operations take it themselves,
// after their will-change announcement; an EditScope holds it across one gesture of an editor.
class Timelines : public std::enable_shared_from_this<Timelines> {
public:
    // Keys of the persisted form, in the patch's settings.
    static inline const QString patchAttributesTimelinesKey = QStringLiteral("timeLines");
    static inline const QString timelinesKey = QStringLiteral("timeLines");
    static inline const QString portDisplayNameKey = QStringLiteral("identifier");
    static inline const QString colorKey = QStringLiteral("color");
    static inline const QString visibleKey = QStringLiteral("visible");
    static inline const QString keyFramesKey = QStringLiteral("keyFrames");
    static inline const QString keyFramesAnchorKey = QStringLiteral("kf");
    static inline const QString keyFramesLeftControlKey = QStringLiteral("lc");
    static inline const QString keyFramesRightControlKey = QStringLiteral("rc");
    static inline const QString keyFramesVectorTime = QStringLiteral("time");
    static inline const QString keyFramesVectorValue = QStringLiteral("value");
    // Declared by the format; never written or read.
    static inline const QString keyFramesFixedControlsKey = QStringLiteral("fixedControls");
    static inline const QString portNumberKey = QStringLiteral("portNumber");
    // The name of the change that timelinesCountChanged() carries.
    static inline const QString timelinesCountChangedNotificationKey = QStringLiteral("TimelinesCountChanged");

    // A closed range. The editor's view state is kept in double precision, so that it can show
    // key frames at any finite time and value (single precision cannot tell 1e12 from 1e12 + 10).
    struct Range {
        double lowerBound = 0.0;
        double upperBound = 0.0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    struct ZoomedRange {
        Range x;
        Range y;
    };
    // The offset that a fit hands the editor: from the mean point of the curves to the centre of
    // the shown ranges.
    struct AxisOffset {
        double time = 0.0;
        double value = 0.0;
        friend bool operator==(const AxisOffset&, const AxisOffset&) = default;
    };

    // Holds the store's edit lock (none for no store) and keeps what it locked alive.
    class EditScope {
    public:
        explicit EditScope(std::shared_ptr<const Timelines> store);
        EditScope(const EditScope&) = delete;
        EditScope& operator=(const EditScope&) = delete;

    private:
        std::shared_ptr<const Timelines> m_store;
        TKPatchPtr m_patch;
        std::optional<TKPatch::GraphLock> m_graphLock;
        std::unique_lock<std::recursive_mutex> m_ownLock;
    };

    // An empty store: ranges 0 ... 2, zoom factors 1.
    static TimelinesPtr make();
    Timelines(const Timelines&) = delete;
    Timelines& operator=(const Timelines&) = delete;

    // The patch whose graph lock guards the store; update tasks and refreshes of its curves mark
    // it for execution.
    TKPatchPtr ownerPatch() const { return m_ownerPatch.lock(); }
    void setOwnerPatch(const std::weak_ptr<TKPatch>& patch);
    EditScope editScope() const { return EditScope(shared_from_this()); }

    const std::vector<TimelinePtr>& timelinesArray() const { return m_timelines; }
    // Puts the curves in place as given (nones are left out); no renumbering, no announcement.
    void setTimelinesArray(std::vector<TimelinePtr> timelines);
    Range xRange() const { return m_xRange; }
    void setXRange(Range range);
    Range yRange() const { return m_yRange; }
    void setYRange(Range range);
    double x_zoom_factor() const { return m_xZoomFactor; }
    void setX_zoom_factor(double factor);
    double y_zoom_factor() const { return m_yZoomFactor; }
    void setY_zoom_factor(double factor);

    // The ranges shown at the zoom factors: each range shrunk about its centre by its factor and
    // put in order (a negative factor mirrors it).
    ZoomedRange zoomedRange() const;
    // Sets the zoom factors so that the curves' anchors (times) and points (values) fill nine
    // tenths of the ranges, and returns the offset from a mean point of the key frames to the
    // centre of the shown ranges. Numbers that are not finite are left out; any finite ones are
    // fitted (an extent beyond the largest double is fitted as far as a finite range reaches).
    // Each axis is fitted whole or not at all: an axis whose extent is empty (one time, one
    // value) or too small to zoom to keeps its zoom and is only centred; an axis without
    // numbers, or whose shifted range would not be finite and of positive length, keeps its zoom
    // and gets the offset 0.
    AxisOffset scaleAxesToTimelines(const std::vector<TimelinePtr>& timelines);
    // The editor's fit: the zoom factors as scaleAxesToTimelines() sets them and the ranges moved
    // so that the shown ranges centre on the middle of the same numbers' extent: every key frame
    // shows (the mean that scaleAxesToTimelines() centres on leaves key frames out of sight when
    // most lie at one end). Far from zero, where a range could not keep its length there (0 ... 2
    // moved to 1e300 is one number), an axis shows the same span through its range itself, at
    // zoom 1.
    void fitToTimelines(const std::vector<TimelinePtr>& timelines);
    // Announces a change of the store from a task on the main queue.
    void update();
    int64_t timelinesCount() const { return int64_t(m_timelines.size()); }

    // The key frames one read of the persisted form takes in, all its curves together.
    static constexpr int64_t kMaximumKeyFramesRead = 1000000;

    // Reads curve dictionaries of the persisted form and appends their curves (entries that are
    // missing or of another kind read as their defaults; elements that are not dictionaries are
    // skipped). Every key frame read is kept: key frames stored at one time take the next
    // representable times above it, in file order. A curve whose key frames would take the read
    // past kMaximumKeyFramesRead is appended without them: its stored key frames are held back
    // unread (Timeline::heldBackKeyFrames), and the reason is added to `refused`.
    void setToTimelines(const TKArray& curveDictionaries, QStringList* refused = nullptr);
    // A curve's colour in the persisted form: the colour string form ("R=0.000 G=0.000 B=1.000
    // A=1.000") as UTF-8 bytes.
    static QByteArray colorData(const TKColor& color);
    // A colour from the persisted form: a typedstream archive of a colour, or the colour string
    // form naming all four components; none for any other bytes.
    static std::optional<TKColor> colorFromData(const QByteArray& data);
    // Appends the curve, numbers the outputs again and tells timelinesCountChanged().
    void addTimeline(const TimelinePtr& timeline);
    // A new curve "Timeline n" (n = count + 1) with one key frame at (time, value), added, then
    // update().
    void addTimelineWithAnchor(double time, double value);
    // A key frame at (time, value) with collapsed controls for the curve, unless its time is
    // taken.
    void addAnchorToTimeline(const TimelinePtr& timeline, double time, double value);
    // Removes the curve (none, or a curve the store does not hold, changes nothing), numbers the
    // outputs again, update(), then tells timelinesCountChanged().
    void deleteTimeline(const TimelinePtr& timeline);
    // Selects exactly the curve with the timeline's id, then update().
    void selectTimeline(const Timeline& timeline);
    // Deselects every curve, then update().
    void deselect();
    // The last selected curve, or none.
    TimelinePtr getSelectedTimeline() const;
    // None outside 0 ..< count.
    TimelinePtr timelineAt(int64_t index) const;
    // Replaces the curve at the index (nothing outside 0 ..< count, or for none); no renumbering,
    // no announcement.
    void setTimeline(const TimelinePtr& timeline, int64_t index);

    TKSignal<TimelinesProperty>& objectWillChange() { return m_willChange.signal(); }
    TKSignal<>& timelinesCountChanged() { return m_timelinesCountChanged; }

private:
    friend class Timeline;

    Timelines() = default;

    void resetOutputPortNames();
    // A curve, its key frames or the store changed: the owning patch executes at its next frame.
    void markOwnerPatchForExecution() const;

    std::weak_ptr<TKPatch> m_ownerPatch;
    mutable std::recursive_mutex m_ownLock;
    std::vector<TimelinePtr> m_timelines;
    Range m_xRange{0.0, 2.0};
    Range m_yRange{0.0, 2.0};
    double m_xZoomFactor = 1.0;
    double m_yZoomFactor = 1.0;
    TKChangeNotifier<TimelinesProperty> m_willChange;
    TKSignal<> m_timelinesCountChanged;
};
