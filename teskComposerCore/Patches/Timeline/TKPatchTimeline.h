#pragma once

#include "TKPatch.h"
#include "TKSignal.h"
#include "Timelines.h"

#include <QPointF>

#include <limits>
#include <memory>
#include <vector>

class KeyFrame;
class TKPortNumber;

// Drives one number output per key-framed curve of its store: every frame each curve is
// evaluated at the patch time ("Output n" carries the curve at position n - 1). With time base 1
// the patch has the input "Patch Time" and evaluates the curves at its value instead.
//
// Between two key frames a curve is the cubic Bezier segment from the first anchor through its
// right control and the second key frame's left control to the second anchor, solved for the
// time by bisection; before the first key frame it holds the first anchor's value, from the last
// one on the last anchor's value.
//
// Settings: "timebase" (integer 0 or 1) and "timeLines" ({"timeLines": [curve dictionaries]}, see
// Timelines). A patch set up with empty settings gets one ease-in-out curve from (0, 0) to
// (1, 1). At most Timelines::kMaximumKeyFramesRead key frames are read, all curves together: a
// curve past that is read without key frames (its output gives 0), the importer is told why, and
// the curve is saved with its key frames as they were stored until one is added to it.
//
// Threads: the store's curves are edited under this patch's graph lock; execute() reads them
// under the frame's hold of it. The patch rebuilds its outputs when its store adds, deletes or
// renames a curve.
class TKPatchTimeline : public TKPatch {
    TK_PATCH_CLASS(TKPatchTimeline)
public:
    static inline const QString PatchTimeInputPortKey = QStringLiteral("Patch Time");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.timeline"); }
    static QString localizedName() { return QStringLiteral("Timeline"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch allows you to define an arbitrary set of curves that are evaluated at a given time.");
    }

    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeTimeBase; }
    void setTimeMode(TKPlugInTimeMode) override {}

    // "Output " followed by n.
    static QString portKeyForOutputIndex(int64_t n);

    // The patch's curves. Assigning another store rebuilds the outputs from it.
    const TimelinesPtr& timelinesTestStore() const { return m_store; }
    void setTimelinesTestStore(TimelinesPtr store);
    std::shared_ptr<TKPortNumber> patchTimeInputPort() const { return m_patchTimeInputPort.lock(); }
    // 1 gives the patch the "Patch Time" input, any other value none. Every assignment rebuilds
    // the ports.
    int64_t timeBase() const { return m_timeBase; }
    void setTimeBase(int64_t timeBase);

    // The value at time t of the curve at position index; 0 without such a curve.
    double valueAtTime(double t, int64_t index) const;
    // The value at time t of a curve with these key frames, in the order a Timeline keeps them
    // (ascending anchor time, NaN times last): the segment is found by binary search, so the cost
    // does not grow with the count. 0 for none.
    static double valueOfKeyFrames(const std::vector<std::shared_ptr<KeyFrame>>& keyFrames, double t);

    // (time, value) of the point dictionary under the key of a persisted key frame; (0, 0) unless
    // both are numbers.
    static QPointF getPoint(const TKDictionaryPtr& keyFrame, const QString& type);
    static QPointF getAnchorPoint(const TKDictionaryPtr& keyFrame) { return getPoint(keyFrame, Timelines::keyFramesAnchorKey); }
    static QPointF getLeftControlPoint(const TKDictionaryPtr& keyFrame) { return getPoint(keyFrame, Timelines::keyFramesLeftControlKey); }
    static QPointF getRightControlPoint(const TKDictionaryPtr& keyFrame) { return getPoint(keyFrame, Timelines::keyFramesRightControlKey); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;
    // Rebuilds the ports from the curves and the time base; the patch executes at its next frame.
    void generatePorts() override;

    // Reads the settings (an empty dictionary gives the default curve), follows the store's
    // curve count, then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"timebase": time base, "timeLines": {"timeLines": [curve dictionaries]}}.
    TKDictionaryPtr stateDictionary() const override;

    // The curves depend on the time: besides changed inputs, a frame at another time than the
    // last execution's executes the patch (with time base 0).
    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // Writes every curve's value at the patch time (the "Patch Time" input with time base 1) to
    // its output; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    void followStore();

    TimelinesPtr m_store = Timelines::make();
    TKSignalConnection m_storeConnection;
    TKPortRef<TKPortNumber> m_patchTimeInputPort;
    int64_t m_timeBase = 0;
    // "Output n" at n - 1.
    std::vector<TKPortRef<TKPortNumber>> m_outputPorts;
    double m_lastExecutionTime = std::numeric_limits<double>::quiet_NaN();
};
