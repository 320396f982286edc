/*
 * Evaluates key-framed curves at a time, writes the results to number outputs, and converts the
 * curves to and from the patch's settings. setUp() fills the store and then follows it, so that
 * later changes in its curve count rebuild the ports through generatePorts(). Outputs are tied to
 * curves by position: key "Output n", curve n - 1 and slot n - 1 of m_outputPorts belong together.
 * For a frame, needsExecution() compares times and execute() passes the curves with a bound output
 * to valueOfKeyFrames(), which picks the segment and leaves the Bezier solving to segmentValue().
 */
#include "TKPatchTimeline.h"

#include "KeyFrame.h"
#include "TKCompositionImporterProtocol.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TimeValue.h"
#include "Timeline.h"

#include <algorithm>
#include <cmath>

namespace {

using C = TKCompositionConstants;

const QString kOutputPortKeyPrefix = QStringLiteral("Output ");

// The curve of a new patch: (0, 0) to (1, 1), with horizontal control arms of length 0.5.
TKArray defaultCurves()
{
    const auto point = [](double time, double value) {
        return TKValue(TKDictionary::make({{Timelines::keyFramesVectorTime, time}, {Timelines::keyFramesVectorValue, value}}));
    };
    const auto first = TKDictionary::make({{Timelines::keyFramesAnchorKey, point(0.0, 0.0)},
                                           {Timelines::keyFramesRightControlKey, point(0.5, 0.0)}});
    // Control points are offsets from their anchor, so (-0.5, 0) here lies at time 0.5, value 1.
    // The outer control of each end key is left out, as no segment reads it.
    const auto last = TKDictionary::make({{Timelines::keyFramesAnchorKey, point(1.0, 1.0)},
                                          {Timelines::keyFramesLeftControlKey, point(-0.5, 0.0)}});
    return {TKValue(TKDictionary::make({{Timelines::keyFramesKey, TKValue(TKMakeArray({first, last}))}}))};
}

// The point's value on the segment from key frame a to key frame b at time t: the curve
// parameter is found by ten halvings of [0, 1] on the time polynomial, then the value polynomial
// is taken at the midpoint of what is left.
double segmentValue(const KeyFrame& a, const KeyFrame& b, double t)
{
    const TimeValue& a0 = *a.anchor();
    const TimeValue& a1 = *a.rightControl();
    const TimeValue& b2 = *b.leftControl();
    const TimeValue& b3 = *b.anchor();
    const double p0Time = a0.time(), p0Value = a0.value();
    // Controls are stored relative to their anchors; the polynomials need absolute points.
    const double p1Time = a0.time() + a1.time(), p1Value = a0.value() + a1.value();
    const double p2Time = b3.time() + b2.time(), p2Value = b3.value() + b2.value();
    const double p3Time = b3.time(), p3Value = b3.value();
    const auto bezier = [](double u, double w, double p0, double p1, double p2, double p3) {
        return w * w * w * p0 + 3.0 * w * w * u * p1 + 3.0 * w * (u * u) * p2 + u * u * u * p3;
    };
    double lo = 0.0;
    double hi = 1.0;
    // Each pass keeps the time at lo below t and the time at hi at or above it, so the range
    // closes in on a crossing. Ten passes leave a width of 1/1024. On the default curve with t =
    // 0.5, the first midpoint hits 0.5 exactly and becomes hi, later passes raise lo to 0.5 -
    // 1/1024, and the final u of about 0.4995 gives a value of about 0.4993.
    for (int pass = 0; pass < 10; ++pass) {
        const double u = (hi + lo) / 2.0;
        const double w = 1.0 - u;
        if (bezier(u, w, p0Time, p1Time, p2Time, p3Time) < t)
            lo = u;
        else
            hi = u;
    }
    const double u = (hi + lo) / 2.0;
    return bezier(u, 1.0 - u, p0Value, p1Value, p2Value, p3Value);
}

TKValue pointRecord(const TimeValue& point)
{
    return TKValue(TKDictionary::make({{Timelines::keyFramesVectorTime, point.time()},
                                       {Timelines::keyFramesVectorValue, point.value()}}));
}

TKValue curveRecord(const Timeline& timeline)
{
    auto keyFrames = std::make_shared<TKArray>();
    // Key frames a read held back go back into the file as they came.
    if (timeline.keyFramesArray().empty() && timeline.heldBackKeyFrames())
        keyFrames = timeline.heldBackKeyFrames();
    // With held-back key frames this pointer shares the curve's own array. The curve has no key
    // frames then, so the reserve asks for 0 and the loop adds nothing, which leaves that array
    // unchanged.
    keyFrames->reserve(timeline.keyFramesArray().size());
    for (const KeyFramePtr& keyFrame : timeline.keyFramesArray()) {
        keyFrames->push_back(TKValue(TKDictionary::make({{Timelines::keyFramesAnchorKey, pointRecord(*keyFrame->anchor())},
                                                         {Timelines::keyFramesLeftControlKey, pointRecord(*keyFrame->leftControl())},
                                                         {Timelines::keyFramesRightControlKey, pointRecord(*keyFrame->rightControl())}})));
    }
    // The output port name is not stored; setUp() derives it again from the curve's position.
    return TKValue(TKDictionary::make({{Timelines::portDisplayNameKey, timeline.outputPortDisplayName()},
                                       {Timelines::visibleKey, timeline.visible()},
                                       {Timelines::colorKey, Timelines::colorData(timeline.color())},
                                       {Timelines::keyFramesKey, TKValue(keyFrames)}}));
}

} // namespace

QString TKPatchTimeline::portKeyForOutputIndex(int64_t n)
{
    return kOutputPortKeyPrefix + QString::number(n);
}

void TKPatchTimeline::setTimelinesTestStore(TimelinesPtr store)
{
    if (!store)
        return;
    notifyChanged(TKPatchProperty::other);
    {
        const GraphLock graph(*this);
        m_store->setOwnerPatch({});
        m_store = std::move(store);
        m_store->setOwnerPatch(weak_from_this());
        // Before setUp() there is no connection to move, and setUp() connects to whichever store
        // is in place by then.
        if (m_storeConnection.isConnected())
            followStore();
    }
    generatePorts();
}

void TKPatchTimeline::setTimeBase(int64_t timeBase)
{
    notifyChanged(TKPatchProperty::other);
    {
        const GraphLock graph(*this);
        m_timeBase = timeBase;
    }
    generatePorts();
}

void TKPatchTimeline::followStore()
{
    // The patch owns the store and the store's signal holds this callback, so a strong pointer
    // here would form a cycle and keep the patch alive.
    m_storeConnection = m_store->timelinesCountChanged().connect([weak = weak_from_this()] {
        if (const TKPatchPtr patch = weak.lock())
            patch->generatePorts();
    });
}

// ---- Ports

std::optional<QStringList> TKPatchTimeline::sortedPropertyInputPortKeys() const
{
    return m_timeBase == 1 ? QStringList{PatchTimeInputPortKey} : QStringList();
}

std::optional<QStringList> TKPatchTimeline::sortedPropertyOutputPortKeys() const
{
    QStringList keys;
    // Keys come from the position, while outputPortAttributes() searches by the curve's port name:
    // a curve must be named after its position for its output to get attributes.
    for (int64_t n = 1; n <= m_store->timelinesCount(); ++n)
        keys << portKeyForOutputIndex(n);
    return keys;
}

TKDictionaryPtr TKPatchTimeline::inputPortAttributes(const QString& key) const
{
    if (key != PatchTimeInputPortKey)
        return nullptr;
    return TKPortAttributes(key, C::TKPortTypeNumber).defaultValue(0.0);
}

TKDictionaryPtr TKPatchTimeline::outputPortAttributes(const QString& key) const
{
    for (const TimelinePtr& timeline : m_store->timelinesArray()) {
        if (timeline->outputPortName() == key) {
            return TKPortAttributes(key, C::TKPortTypeNumber)
                .set(C::TKPortAttributeDisplayNameKey, timeline->outputPortDisplayName());
        }
    }
    return nullptr;
}

void TKPatchTimeline::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, PatchTimeInputPortKey, m_patchTimeInputPort);
}

void TKPatchTimeline::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    if (!port || !port->key().startsWith(kOutputPortKeyPrefix))
        return;
    bool ok = false;
    const qlonglong n = port->key().sliced(kOutputPortKeyPrefix.size()).toLongLong(&ok);
    // The bound keeps a key with a huge number from growing the slot vector. "Output 3" is
    // accepted only with three or more curves.
    if (!ok || n < 1 || n > m_store->timelinesCount())
        return;
    // Ports may arrive in any order: if "Output 3" comes first, slots 0 and 1 stay empty until
    // their ports are added, and execute() skips empty slots.
    if (m_outputPorts.size() < size_t(n))
        m_outputPorts.resize(size_t(n));
    bindPort(port, port->key(), m_outputPorts[size_t(n - 1)]);
}

void TKPatchTimeline::generatePorts()
{
    const GraphLock graph(*this);
    // The store is created along with the patch, when no shared pointer owns the patch yet, so the
    // owner link has to be made later, here and in setUp().
    m_store->setOwnerPatch(weak_from_this());
    // Drops slots of curves that are gone; addOutputPort() is what fills the vector again.
    m_outputPorts.clear();
    TKPatch::generatePorts();
    // New outputs hold no value yet.
    setNeedsExecution(true);
}

// ---- Settings

void TKPatchTimeline::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const TKDictionaryPtr settings = attributes ? attributes : TKDictionary::make();
    m_store->setOwnerPatch(weak_from_this());
    // Only wholly empty settings bring the default curve; settings with just a time base leave the
    // store's curves as they are.
    if (settings->isEmpty())
        m_store->setToTimelines(defaultCurves());

    // An integer other than 1 is read as 0, so 7 gives 0; a value of another type leaves the time
    // base alone.
    if (const TKValue* timeBase = settings->find(C::TKCompositionPatchTimebaseKey); timeBase && timeBase->isInteger())
        setTimeBase(timeBase->toInt64() == 1 ? 1 : 0);

    const TKDictionaryPtr stored = settings->value(Timelines::patchAttributesTimelinesKey).dictionary();
    const TKArrayPtr curves = stored ? stored->value(Timelines::timelinesKey).array() : nullptr;
    // The list is taken whole or not at all: one entry that is no dictionary, or an empty list,
    // leaves the store's curves in place.
    if (curves && !curves->empty() &&
        std::all_of(curves->begin(), curves->end(), [](const TKValue& curve) { return curve.isDictionary(); })) {
        // One scope covers both the replacement and the renaming by position below.
        const auto scope = m_store->editScope();
        QStringList refused;
        m_store->setToTimelines(*curves, &refused);
        for (const QString& reason : refused)
            importer.reportError(TKImportErrorType::otherError, reason);
        for (int64_t i = 0; i < m_store->timelinesCount(); ++i)
            m_store->timelineAt(i)->setOutputPortName(portKeyForOutputIndex(i + 1));
    }

    // Connected after the curves are in place, so on a first set-up the edits above do not rebuild
    // the ports through the signal.
    followStore();
    TKPatch::setUp(settings, importer);
}

TKDictionaryPtr TKPatchTimeline::stateDictionary() const
{
    auto curves = std::make_shared<TKArray>();
    curves->reserve(m_store->timelinesArray().size());
    for (const TimelinePtr& timeline : m_store->timelinesArray())
        curves->push_back(curveRecord(*timeline));
    // Both keys are written even without curves, so reading the result back does not count as
    // empty settings and adds no default curve.
    return TKDictionary::make({{C::TKCompositionPatchTimebaseKey, m_timeBase},
                               {Timelines::patchAttributesTimelinesKey,
                                TKValue(TKDictionary::make({{Timelines::timelinesKey, TKValue(curves)}}))}});
}

QPointF TKPatchTimeline::getPoint(const TKDictionaryPtr& keyFrame, const QString& type)
{
    const TKDictionaryPtr point = keyFrame ? keyFrame->value(type).dictionary() : nullptr;
    if (!point)
        return {};
    const TKValue* time = point->find(Timelines::keyFramesVectorTime);
    const TKValue* value = point->find(Timelines::keyFramesVectorValue);
    if (!time || !value || !time->isNumber() || !value->isNumber())
        return {};
    return {time->toDouble(), value->toDouble()};
}

// ---- Evaluation

double TKPatchTimeline::valueOfKeyFrames(const std::vector<KeyFramePtr>& keyFrames, double t)
{
    // The key frames ascend in anchor time, NaN times last (Timeline keeps that order): the first
    // anchor at or after t is found by binary search. Past every timed anchor, and for a NaN t,
    // the curve holds the value of the array's last anchor.
    if (keyFrames.empty())
        return 0.0;
    if (std::isnan(t))
        return keyFrames.back()->anchor()->value();
    // A NaN anchor time compares as not less than t, just like a later time, so NaN key frames at
    // the end do not upset the binary search.
    const auto found = std::lower_bound(keyFrames.begin(), keyFrames.end(), t,
                                        [](const KeyFramePtr& k, double time) { return k->anchor()->time() < time; });
    if (found == keyFrames.end() || std::isnan((*found)->anchor()->time()))
        return keyFrames.back()->anchor()->value();
    const TimeValue& anchor = *(*found)->anchor();
    // This also guards the step back to found - 1. Past it, t lies strictly between two anchors:
    // with anchors at 0, 1 and 2 and t = 1.5, found is the one at 2 and the segment runs from 1 to
    // 2.
    if (anchor.time() == t || found == keyFrames.begin())
        return anchor.value();
    return segmentValue(**(found - 1), **found, t);
}

double TKPatchTimeline::valueAtTime(double t, int64_t index) const
{
    const TimelinePtr timeline = m_store->timelineAt(index);
    return timeline ? valueOfKeyFrames(timeline->keyFramesArray(), t) : 0.0;
}

bool TKPatchTimeline::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const bool needed = TKPatch::needsExecution(time, iteration, arguments);
    // The last time starts as NaN, which equals nothing, so the first frame executes whatever its
    // time. With time base 1 the passing of time alone is no reason to execute, and the base class
    // decides.
    return needed || (m_timeBase != 1 && !(time == m_lastExecutionTime));
}

bool TKPatchTimeline::execute(double time, int64_t, const TKFrameArguments&)
{
    m_lastExecutionTime = time;
    double t = time;
    if (m_timeBase == 1) {
        // Without a bound input port the frame's time stays in use.
        if (const TKPortNumber* patchTime = m_patchTimeInputPort.get())
            t = patchTime->getDoubleValue();
    }
    const std::vector<TimelinePtr>& timelines = m_store->timelinesArray();
    // Both bounds are needed: the slot vector is only as long as the highest output bound so far
    // and can be shorter than the list of curves.
    for (size_t i = 0; i < timelines.size() && i < m_outputPorts.size(); ++i) {
        if (TKPortNumber* output = m_outputPorts[i].get())
            output->setDoubleValue(valueOfKeyFrames(timelines[i]->keyFramesArray(), t));
    }
    return true;
}
