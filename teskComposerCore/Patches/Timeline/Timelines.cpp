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
#include <numeric>

namespace {

// The store orders a range whose bounds came out reversed (a negative zoom factor).
Timelines::Range orderedRange(double lower, double upper)
{
    return upper < lower ? Timelines::Range{upper, lower} : Timelines::Range{lower, upper};
}

// (b - a) / 2 without overflow: halving is exact, so this is the rounded half of b - a wherever
// that is finite.
double halfSpan(double a, double b)
{
    return b / 2.0 - a / 2.0;
}

Timelines::Range zoomed(Timelines::Range range, double zoomFactor)
{
    const double width = (range.upperBound - range.lowerBound) / zoomFactor;
    const double centre = (range.lowerBound + range.upperBound) / 2.0;
    if (std::isfinite(width) && std::isfinite(centre))
        return orderedRange(centre - width / 2.0, centre + width / 2.0);
    // Bounds or a width beyond the largest double: the same from halves.
    const double halfWidth = halfSpan(range.lowerBound, range.upperBound) / zoomFactor;
    const double middle = std::midpoint(range.lowerBound, range.upperBound);
    return orderedRange(middle - halfWidth, middle + halfWidth);
}

// The numbers of one axis that a fit takes in; the sum in extended precision, which no sum of
// finite doubles overflows.
struct FitExtent {
    double minimum = DBL_MAX;
    double maximum = -DBL_MAX;
    long double sum = 0.0L;
    int64_t count = 0;

    void take(double number)
    {
        minimum = std::min(minimum, number);
        maximum = std::max(maximum, number);
    }
    double mean() const { return double(sum / (long double)count); }
};

// Whether a range shown at the zoom is one the editor can draw: finite, lower below upper, of a
// finite length.
bool isDrawableZoom(Timelines::Range range, double zoomFactor)
{
    const Timelines::Range shown = zoomed(range, zoomFactor);
    return std::isfinite(shown.lowerBound) && std::isfinite(shown.upperBound) && shown.lowerBound < shown.upperBound &&
           std::isfinite(shown.upperBound - shown.lowerBound);
}

// The zoom factor that fits an extent into nine tenths of the range; none for an empty extent,
// or one too small to be shown, which keep the zoom. An extent whose range would be longer than
// the largest double gets the widest range that is not.
std::optional<double> fittingZoom(Timelines::Range range, double minimum, double maximum)
{
    const double extent = halfSpan(minimum, maximum);
    if (!(extent > 0.0))
        return std::nullopt;
    double zoom = (halfSpan(range.lowerBound, range.upperBound) * 0.9) / extent;
    if (!std::isfinite(zoom) || !(zoom > 0.0))
        return std::nullopt;
    if (!std::isfinite(zoomed(range, zoom).upperBound - zoomed(range, zoom).lowerBound)) {
        // Widen no further than a finite length: a few units above length / DBL_MAX.
        zoom = halfSpan(range.lowerBound, range.upperBound) / (DBL_MAX / 2.0);
        for (int k = 0; k < 4 && std::isfinite(zoom) && !isDrawableZoom(range, zoom); ++k)
            zoom = std::nextafter(zoom, HUGE_VAL);
    }
    if (!std::isfinite(zoom) || !(zoom > 0.0) || !isDrawableZoom(range, zoom))
        return std::nullopt;
    return zoom;
}

// The zoom factor and offset that fit one axis, or none when the axis has to stay as it is.
std::optional<std::pair<double, double>> fittedAxis(Timelines::Range range, double zoomFactor, const FitExtent& extent)
{
    if (extent.count == 0)
        return std::nullopt;
    const double zoom = fittingZoom(range, extent.minimum, extent.maximum).value_or(zoomFactor);
    const Timelines::Range shown = zoomed(range, zoom);
    const double centre = std::midpoint(shown.lowerBound, shown.upperBound);
    const double offset = centre - extent.mean();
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

// A point of the curve read from a point dictionary, its time also its backup time (what
// assigning the time gives an anchor, and the reader gives a control).
TimeValuePtr readPoint(const TimelinePtr& timeline, const TKDictionary& keyFrame, const QString& key)
{
    const TKDictionaryPtr stored = keyFrame.value(key).dictionary();
    if (!stored)
        return TimeValue::make(timeline);
    return TimeValue::makeRead(timeline, numberOr0(*stored, Timelines::keyFramesVectorTime),
                               numberOr0(*stored, Timelines::keyFramesVectorValue));
}

// Anchor times read at one time all stay: in ascending order, ties in file order, each takes at
// least the next representable time above the one before it, so that the first keeps its time and
// every later one moves up by as little as it can. A run that reaches +infinity is moved down from
// there instead. NaN times, which equal no time, stay. Done on the numbers before any point is
// made, so that no point asks its curve for a refresh.
void separateReadAnchorTimes(std::vector<double>& anchorTimes)
{
    std::vector<size_t> order;
    order.reserve(anchorTimes.size());
    for (size_t i = 0; i < anchorTimes.size(); ++i) {
        if (!std::isnan(anchorTimes[i]))
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return anchorTimes[a] < anchorTimes[b]; });
    std::vector<double> times(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        times[i] = anchorTimes[order[i]];
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (size_t i = 1; i < times.size(); ++i) {
        if (!(times[i] > times[i - 1]))
            times[i] = std::nextafter(times[i - 1], kInfinity);
    }
    for (size_t i = times.size(); i-- > 1;) {
        if (!(times[i - 1] < times[i]))
            times[i - 1] = std::nextafter(times[i], -kInfinity);
    }
    for (size_t i = 0; i < order.size(); ++i)
        anchorTimes[order[i]] = times[i];
}

// The stored key frames of a curve dictionary: none unless every element is a dictionary.
TKArrayPtr storedKeyFrames(const TKDictionary& curve)
{
    TKArrayPtr stored = curve.value(Timelines::keyFramesKey).array();
    if (!stored || !std::all_of(stored->begin(), stored->end(), [](const TKValue& v) { return v.isDictionary(); }))
        return nullptr;
    return stored;
}

// 1234567 as "1,234,567", whatever the locale.
QString groupedCount(int64_t count)
{
    QString digits = QString::number(count);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

// The key frames of stored key-frame dictionaries.
std::vector<KeyFramePtr> readKeyFrames(const TimelinePtr& timeline, const TKArray& stored)
{
    std::vector<double> anchorTimes;
    anchorTimes.reserve(stored.size());
    for (const TKValue& element : stored) {
        const TKDictionaryPtr anchor = element.dictionary()->value(Timelines::keyFramesAnchorKey).dictionary();
        anchorTimes.push_back(anchor ? numberOr0(*anchor, Timelines::keyFramesVectorTime) : 0.0);
    }
    separateReadAnchorTimes(anchorTimes);
    std::vector<KeyFramePtr> keyFrames;
    keyFrames.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        const TKDictionary& keyFrame = *stored[i].dictionary();
        const TKDictionaryPtr storedAnchor = keyFrame.value(Timelines::keyFramesAnchorKey).dictionary();
        TimeValuePtr anchor = TimeValue::makeRead(timeline, anchorTimes[i],
                                                  storedAnchor ? numberOr0(*storedAnchor, Timelines::keyFramesVectorValue) : 0.0);
        TimeValuePtr left = readPoint(timeline, keyFrame, Timelines::keyFramesLeftControlKey);
        TimeValuePtr right = readPoint(timeline, keyFrame, Timelines::keyFramesRightControlKey);
        keyFrames.push_back(KeyFrame::make(timeline, std::move(anchor), std::move(left), std::move(right)));
    }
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

void Timelines::setX_zoom_factor(double factor)
{
    m_willChange.notify(TimelinesProperty::x_zoom_factor);
    const auto scope = editScope();
    m_xZoomFactor = factor;
}

void Timelines::setY_zoom_factor(double factor)
{
    m_willChange.notify(TimelinesProperty::y_zoom_factor);
    const auto scope = editScope();
    m_yZoomFactor = factor;
}

Timelines::ZoomedRange Timelines::zoomedRange() const
{
    return {zoomed(m_xRange, m_xZoomFactor), zoomed(m_yRange, m_yZoomFactor)};
}

namespace {

// The numbers a fit takes in of each axis.
struct FitExtents {
    FitExtent times;
    FitExtent values;
};

FitExtents fitExtentsOf(const std::vector<TimelinePtr>& timelines)
{
    FitExtents extents;
    for (const TimelinePtr& timeline : timelines) {
        if (!timeline)
            continue;
        for (const KeyFramePtr& keyFrame : timeline->keyFramesArray()) {
            const TimeValue& anchor = *keyFrame->anchor();
            const double left = keyFrame->leftControl()->value();
            const double right = keyFrame->rightControl()->value();
            if (std::isfinite(anchor.time())) {
                extents.times.take(anchor.time());
                extents.times.sum += (long double)anchor.time() - 0.2;
                ++extents.times.count;
            }
            if (std::isfinite(anchor.value()) && std::isfinite(left) && std::isfinite(right)) {
                for (const double value : {anchor.value(), left, right})
                    extents.values.take(value);
                extents.values.sum += ((long double)anchor.value() + left + right) + 0.2;
                ++extents.values.count;
            }
        }
    }
    return extents;
}

// The range and zoom factor that show one axis fitted, or none when it has to stay as it is: the
// zoom factor of scaleAxesToTimelines(), the shown range centred on the middle of the numbers'
// extent, so that every one of them shows (centred on their mean, as scaleAxesToTimelines() has
// it, a few key frames at one end push those at the other out of sight). The range keeps its
// length where the doubles there can hold it; else (far from zero, where they are too coarse for
// it) the range becomes the one shown, at zoom 1, no narrower than a few steps of the doubles.
std::optional<std::pair<Timelines::Range, double>> fittedView(Timelines::Range range, double zoomFactor, const FitExtent& extent)
{
    if (extent.count == 0)
        return std::nullopt;
    const double zoom = fittingZoom(range, extent.minimum, extent.maximum).value_or(zoomFactor);
    const double middle = std::midpoint(extent.minimum, extent.maximum);
    const double length = range.upperBound - range.lowerBound;
    const double halfLength = halfSpan(range.lowerBound, range.upperBound);
    const Timelines::Range moved{middle - halfLength, middle + halfLength};
    if (std::isfinite(length) && std::isfinite(moved.lowerBound) && std::isfinite(moved.upperBound) &&
        std::abs((moved.upperBound - moved.lowerBound) - length) <= 1e-9 * std::abs(length) && isDrawableZoom(moved, zoom))
        return std::pair{moved, zoom};
    const Timelines::Range shown = zoomed(range, zoom);
    const double step = std::nextafter(std::abs(middle), HUGE_VAL) - std::abs(middle);
    const double half = std::max(halfSpan(shown.lowerBound, shown.upperBound), 32.0 * step);
    const Timelines::Range view{middle - half, middle + half};
    if (!std::isfinite(view.lowerBound) || !std::isfinite(view.upperBound) || !(view.lowerBound < view.upperBound) ||
        !std::isfinite(view.upperBound - view.lowerBound))
        return std::nullopt;
    return std::pair{view, 1.0};
}

} // namespace

Timelines::AxisOffset Timelines::scaleAxesToTimelines(const std::vector<TimelinePtr>& timelines)
{
    const FitExtents extents = fitExtentsOf(timelines);
    AxisOffset offset;
    if (const auto fitted = fittedAxis(m_xRange, m_xZoomFactor, extents.times)) {
        setX_zoom_factor(fitted->first);
        offset.time = fitted->second;
    }
    if (const auto fitted = fittedAxis(m_yRange, m_yZoomFactor, extents.values)) {
        setY_zoom_factor(fitted->first);
        offset.value = fitted->second;
    }
    return offset;
}

void Timelines::fitToTimelines(const std::vector<TimelinePtr>& timelines)
{
    const FitExtents extents = fitExtentsOf(timelines);
    if (const auto fitted = fittedView(m_xRange, m_xZoomFactor, extents.times)) {
        setXRange(fitted->first);
        setX_zoom_factor(fitted->second);
    }
    if (const auto fitted = fittedView(m_yRange, m_yZoomFactor, extents.values)) {
        setYRange(fitted->first);
        setY_zoom_factor(fitted->second);
    }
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

void Timelines::setToTimelines(const TKArray& curveDictionaries, QStringList* refused)
{
    const auto scope = editScope();
    int64_t read = 0;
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
        if (const TKArrayPtr stored = storedKeyFrames(*curve)) {
            const int64_t count = int64_t(stored->size());
            if (count <= kMaximumKeyFramesRead - read) {
                timeline->addKeyFrames(readKeyFrames(timeline, *stored));
                read += count;
            } else {
                // Counted before anything is made of them: past the bound none is read, and the
                // stored form is kept to be written again.
                timeline->setHeldBackKeyFrames(stored);
                if (refused) {
                    *refused << QStringLiteral("The timeline “%1” holds %2 key frames; at most %3 are read in one Timeline patch "
                                               "(%4 were read before it). They are kept unread and saved as they were.")
                                    .arg(timeline->outputPortDisplayName(), groupedCount(count),
                                         groupedCount(kMaximumKeyFramesRead), groupedCount(read));
                }
            }
        }
        // One correction pass for everything read (the points were read without asking).
        if (!timeline->keyFramesArray().empty())
            timeline->refresh();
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
