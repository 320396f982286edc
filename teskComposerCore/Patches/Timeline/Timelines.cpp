#include "Timelines.h"

#include "KeyFrame.h"
#include "TKColorForms.h"
#include "TKMainQueue.h"
#include "TKTypedStream.h"
#include "TimeValue.h"
#include "Timeline.h"

#include <QStringDecoder>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// The store orders a range whose bounds came out reversed (a negative zoom factor).
Timelines::Range orderedRange(float lower, float upper)
{
    return upper < lower ? Timelines::Range{upper, lower} : Timelines::Range{lower, upper};
}

Timelines::Range zoomed(Timelines::Range range, float zoomFactor)
{
    const float width = (range.upperBound - range.lowerBound) / zoomFactor;
    const float centre = (range.lowerBound + range.upperBound) / 2.0f;
    return orderedRange(centre - width / 2.0f, centre + width / 2.0f);
}

// Whether single precision holds the number (the ranges and zoom factors are floats).
bool fitsFitPrecision(double number)
{
    return std::isfinite(number) && std::abs(number) <= double(std::numeric_limits<float>::max());
}

// The numbers of one axis that a fit takes in.
struct FitExtent {
    double minimum = DBL_MAX;
    double maximum = -DBL_MAX;
    double sum = 0.0;
    int64_t count = 0;

    void take(double number)
    {
        minimum = std::min(minimum, number);
        maximum = std::max(maximum, number);
    }
};

// Whether a range shown at the zoom is one the editor can draw: finite, lower below upper.
bool isDrawableZoom(Timelines::Range range, float zoomFactor)
{
    const Timelines::Range shown = zoomed(range, zoomFactor);
    return std::isfinite(shown.lowerBound) && std::isfinite(shown.upperBound) && shown.lowerBound < shown.upperBound;
}

// The zoom factor that fits an extent into nine tenths of the range; none for an empty or
// unbounded extent, or one too small to be shown, which keep the zoom.
std::optional<float> fittingZoom(Timelines::Range range, double minimum, double maximum)
{
    const float extent = float(maximum - minimum);
    if (!(extent > 0.0f) || std::isinf(extent))
        return std::nullopt;
    const float zoom = ((range.upperBound - range.lowerBound) * 0.9f) / extent;
    if (!std::isfinite(zoom) || !(zoom > 0.0f) || !isDrawableZoom(range, zoom))
        return std::nullopt;
    return zoom;
}

// The zoom factor and offset that fit one axis, or none when the axis has to stay as it is.
std::optional<std::pair<float, float>> fittedAxis(Timelines::Range range, float zoomFactor, const FitExtent& extent)
{
    if (extent.count == 0)
        return std::nullopt;
    const float zoom = fittingZoom(range, extent.minimum, extent.maximum).value_or(zoomFactor);
    const Timelines::Range shown = zoomed(range, zoom);
    const float centre = (shown.lowerBound + shown.upperBound) / 2.0f;
    const float offset = centre - float(extent.sum / double(extent.count));
    if (!std::isfinite(offset))
        return std::nullopt;
    const Timelines::Range shifted{range.lowerBound - offset, range.upperBound - offset};
    if (!std::isfinite(shifted.lowerBound) || !std::isfinite(shifted.upperBound) || !isDrawableZoom(shifted, zoom))
        return std::nullopt;
    return std::pair{zoom, offset};
}

double numberOr0(const TKDictionary& dictionary, const QString& key)
{
    const TKValue* value = dictionary.find(key);
    return value && value->isNumber() ? value->toDouble() : 0.0;
}

// A point of the curve read from a point dictionary; a control takes its time as backup time.
TimeValuePtr readPoint(const TimelinePtr& timeline, const TKDictionary& keyFrame, const QString& key, bool isControl)
{
    const TimeValuePtr point = TimeValue::make(timeline);
    if (const TKDictionaryPtr stored = keyFrame.value(key).dictionary()) {
        const double time = numberOr0(*stored, Timelines::keyFramesVectorTime);
        point->setTime(time);
        if (isControl)
            point->setBackupTime(time);
        point->setValue(numberOr0(*stored, Timelines::keyFramesVectorValue));
    }
    return point;
}

// Key frames read at one anchor time all stay: in anchor-time order, ties in file order, each
// takes at least the next representable time above the one before it, so that the first keeps
// its time and every later one moves up by as little as it can. A run that reaches +infinity is
// moved down from there instead. NaN times, which equal no time, stay.
void separateReadAnchorTimes(const std::vector<KeyFramePtr>& keyFrames)
{
    std::vector<TimeValue*> anchors;
    anchors.reserve(keyFrames.size());
    for (const KeyFramePtr& keyFrame : keyFrames) {
        if (!std::isnan(keyFrame->anchor()->time()))
            anchors.push_back(keyFrame->anchor().get());
    }
    std::stable_sort(anchors.begin(), anchors.end(), [](const TimeValue* a, const TimeValue* b) { return a->time() < b->time(); });
    std::vector<double> times(anchors.size());
    for (size_t i = 0; i < anchors.size(); ++i)
        times[i] = anchors[i]->time();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (size_t i = 1; i < times.size(); ++i) {
        if (!(times[i] > times[i - 1]))
            times[i] = std::nextafter(times[i - 1], kInfinity);
    }
    for (size_t i = times.size(); i-- > 1;) {
        if (!(times[i - 1] < times[i]))
            times[i - 1] = std::nextafter(times[i], -kInfinity);
    }
    for (size_t i = 0; i < anchors.size(); ++i) {
        if (times[i] != anchors[i]->time())
            anchors[i]->setTime(times[i]);
    }
}

// The key frames of a curve dictionary: none unless every element is a dictionary.
std::vector<KeyFramePtr> readKeyFrames(const TimelinePtr& timeline, const TKDictionary& curve)
{
    std::vector<KeyFramePtr> keyFrames;
    const TKArrayPtr stored = curve.value(Timelines::keyFramesKey).array();
    if (!stored || !std::all_of(stored->begin(), stored->end(), [](const TKValue& v) { return v.isDictionary(); }))
        return keyFrames;
    keyFrames.reserve(stored->size());
    for (const TKValue& element : *stored) {
        const TKDictionary& keyFrame = *element.dictionary();
        TimeValuePtr anchor = readPoint(timeline, keyFrame, Timelines::keyFramesAnchorKey, false);
        TimeValuePtr left = readPoint(timeline, keyFrame, Timelines::keyFramesLeftControlKey, true);
        TimeValuePtr right = readPoint(timeline, keyFrame, Timelines::keyFramesRightControlKey, true);
        keyFrames.push_back(KeyFrame::make(timeline, std::move(anchor), std::move(left), std::move(right)));
    }
    separateReadAnchorTimes(keyFrames);
    return keyFrames;
}

} // namespace

// ---- Edit scope

Timelines::EditScope::EditScope(std::shared_ptr<const Timelines> store) : m_store(std::move(store))
{
    if (!m_store)
        return;
    m_patch = m_store->m_ownerPatch.lock();
    if (m_patch)
        m_graphLock.emplace(*m_patch);
    else
        m_ownLock = std::unique_lock(m_store->m_ownLock);
}

// ---- Store

TimelinesPtr Timelines::make()
{
    struct Made : Timelines {};
    return std::make_shared<Made>();
}

void Timelines::setOwnerPatch(const std::weak_ptr<TKPatch>& patch)
{
    m_ownerPatch = patch;
}

void Timelines::setTimelinesArray(std::vector<TimelinePtr> timelines)
{
    m_willChange.notify(TimelinesProperty::timelinesArray);
    std::erase(timelines, nullptr);
    const auto scope = editScope();
    m_timelines = std::move(timelines);
}

void Timelines::setXRange(Range range)
{
    const auto scope = editScope();
    m_xRange = range;
}

void Timelines::setYRange(Range range)
{
    const auto scope = editScope();
    m_yRange = range;
}

void Timelines::setX_zoom_factor(float factor)
{
    m_willChange.notify(TimelinesProperty::x_zoom_factor);
    const auto scope = editScope();
    m_xZoomFactor = factor;
}

void Timelines::setY_zoom_factor(float factor)
{
    m_willChange.notify(TimelinesProperty::y_zoom_factor);
    const auto scope = editScope();
    m_yZoomFactor = factor;
}

Timelines::ZoomedRange Timelines::zoomedRange() const
{
    return {zoomed(m_xRange, m_xZoomFactor), zoomed(m_yRange, m_yZoomFactor)};
}

Timelines::AxisOffset Timelines::scaleAxesToTimelines(const std::vector<TimelinePtr>& timelines)
{
    FitExtent times;
    FitExtent values;
    for (const TimelinePtr& timeline : timelines) {
        if (!timeline)
            continue;
        for (const KeyFramePtr& keyFrame : timeline->keyFramesArray()) {
            const TimeValue& anchor = *keyFrame->anchor();
            const double left = keyFrame->leftControl()->value();
            const double right = keyFrame->rightControl()->value();
            if (fitsFitPrecision(anchor.time())) {
                times.take(anchor.time());
                times.sum = times.sum + (anchor.time() - 0.2);
                ++times.count;
            }
            if (fitsFitPrecision(anchor.value()) && fitsFitPrecision(left) && fitsFitPrecision(right)) {
                for (const double value : {anchor.value(), left, right})
                    values.take(value);
                values.sum = values.sum + ((anchor.value() + left + right) + 0.2);
                ++values.count;
            }
        }
    }
    AxisOffset offset;
    if (const auto fitted = fittedAxis(m_xRange, m_xZoomFactor, times)) {
        setX_zoom_factor(fitted->first);
        offset.time = fitted->second;
    }
    if (const auto fitted = fittedAxis(m_yRange, m_yZoomFactor, values)) {
        setY_zoom_factor(fitted->first);
        offset.value = fitted->second;
    }
    return offset;
}

void Timelines::update()
{
    TKMainQueue::dispatch([self = shared_from_this()] {
        self->m_willChange.notify(TimelinesProperty::update);
        self->markOwnerPatchForExecution();
    });
}

void Timelines::markOwnerPatchForExecution() const
{
    if (const TKPatchPtr patch = m_ownerPatch.lock()) {
        const auto scope = editScope();
        patch->setNeedsExecution(true);
    }
}

// ---- Persisted form

QByteArray Timelines::colorData(const TKColor& color)
{
    return TKColorAsString(color).toUtf8();
}

std::optional<TKColor> Timelines::colorFromData(const QByteArray& data)
{
    if (const std::optional<TKValue> archived = TKTypedStream::decode(data); archived && archived->isColor())
        return archived->color();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    // The colour string form names all four components; any other text is not a colour.
    QString named;
    for (const QString& token : text.split(QLatin1Char(' '))) {
        const QStringList pieces = token.split(QLatin1Char('='));
        if (pieces.size() >= 2)
            named += pieces.first().toUpper();
    }
    for (const QChar component : {u'R', u'G', u'B', u'A'}) {
        if (!named.contains(component))
            return std::nullopt;
    }
    return TKColorFromString(text);
}

void Timelines::setToTimelines(const TKArray& curveDictionaries)
{
    const auto scope = editScope();
    for (const TKValue& element : curveDictionaries) {
        const TKDictionaryPtr curve = element.dictionary();
        if (!curve)
            continue;
        const TimelinePtr timeline = Timeline::make();
        const TKValue* name = curve->find(portDisplayNameKey);
        timeline->setOutputPortDisplayName(name && name->isString() ? name->string() : QStringLiteral("Timeline"));
        const TKValue* visible = curve->find(visibleKey);
        timeline->setVisible(visible && visible->isBoolean() ? visible->toBool() : true);
        if (const TKValue* color = curve->find(colorKey); color && color->isBytes()) {
            if (const std::optional<TKColor> read = colorFromData(color->bytes()))
                timeline->setColor(*read);
        }
        timeline->addKeyFrames(readKeyFrames(timeline, *curve));
        addTimeline(timeline);
    }
}

// ---- Curves

void Timelines::addTimeline(const TimelinePtr& timeline)
{
    if (!timeline)
        return;
    const auto scope = editScope();
    timeline->setParentStore(weak_from_this());
    m_timelines.push_back(timeline);
    resetOutputPortNames();
    m_timelinesCountChanged.emit();
}

void Timelines::addTimelineWithAnchor(double time, double value)
{
    const auto scope = editScope();
    const QString number = QString::number(m_timelines.size() + 1);
    const TimelinePtr timeline = Timeline::make();
    timeline->setOutputPortDisplayName(QStringLiteral("Timeline ") + number);
    timeline->setOutputPortName(QStringLiteral("Output ") + number);
    const TimeValuePtr anchor = TimeValue::make(timeline);
    anchor->setTime(time);
    anchor->setValue(value);
    timeline->addKeyFrame(KeyFrame::make(timeline, anchor, nullptr, nullptr));
    addTimeline(timeline);
    update();
}

void Timelines::addAnchorToTimeline(const TimelinePtr& timeline, double time, double value)
{
    if (!timeline)
        return;
    const auto scope = timeline->editScope();
    const KeyFramePtr keyFrame = KeyFrame::make(timeline);
    keyFrame->anchor()->setTime(time);
    keyFrame->anchor()->setValue(value);
    timeline->addKeyFrame(keyFrame);
}

void Timelines::deleteTimeline(const TimelinePtr& timeline)
{
    if (!timeline)
        return;
    const auto scope = editScope();
    const auto found = std::find(m_timelines.begin(), m_timelines.end(), timeline);
    if (found == m_timelines.end())
        return;
    m_timelines.erase(found);
    resetOutputPortNames();
    update();
    m_timelinesCountChanged.emit();
}

void Timelines::resetOutputPortNames()
{
    for (size_t i = 0; i < m_timelines.size(); ++i)
        m_timelines[i]->setOutputPortName(QStringLiteral("Output ") + QString::number(i + 1));
}

void Timelines::selectTimeline(const Timeline& timeline)
{
    {
        const auto scope = editScope();
        for (const TimelinePtr& candidate : m_timelines)
            candidate->setSelected(candidate->id() == timeline.id());
    }
    update();
}

void Timelines::deselect()
{
    {
        const auto scope = editScope();
        for (const TimelinePtr& candidate : m_timelines)
            candidate->setSelected(false);
    }
    update();
}

TimelinePtr Timelines::getSelectedTimeline() const
{
    for (auto it = m_timelines.rbegin(); it != m_timelines.rend(); ++it) {
        if ((*it)->isSelected())
            return *it;
    }
    return nullptr;
}

TimelinePtr Timelines::timelineAt(int64_t index) const
{
    if (index < 0 || index >= int64_t(m_timelines.size()))
        return nullptr;
    return m_timelines[size_t(index)];
}

void Timelines::setTimeline(const TimelinePtr& timeline, int64_t index)
{
    if (!timeline)
        return;
    const auto scope = editScope();
    if (index < 0 || index >= int64_t(m_timelines.size()))
        return;
    m_timelines[size_t(index)] = timeline;
}
