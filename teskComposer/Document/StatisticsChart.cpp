/*
 * Computes the statistics chart's numbers without drawing or keeping state. chartScale() gives the
 * divisor for seriesPolyline(), while axis() finds the range and the label values that axisY()
 * places. Hidden and empty series go through extremes() as 0 in both paths.
 */
#include "StatisticsChart.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace StatisticsChart {

namespace {

// Truncated toward zero; values that are not finite or beyond the range give 0 or saturate.
int64_t truncated(double value)
{
    if (!std::isfinite(value))
        return 0;
    // The bounds lie just inside the int64_t range of about 9.22e18, since casting a double beyond
    // it is undefined.
    if (value >= 9.2e18)
        return INT64_MAX;
    if (value <= -9.2e18)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

// The largest and smallest sample of a shown, non-empty series; 0 and 0 otherwise.
std::pair<float, float> extremes(const Series& series)
{
    if (!series.shown || series.samples.empty())
        return {0.0F, 0.0F};
    const auto [min, max] = std::minmax_element(series.samples.begin(), series.samples.end());
    return {*max, *min};
}

} // namespace

size_t sampleLimit(double width)
{
    // A width of 250.7 keeps 240 samples; a width that is not finite truncates to 0 and keeps
    // none.
    const int64_t limit = truncated(width) - 10;
    return limit > 0 ? static_cast<size_t>(limit) : 0;
}

float chartScale(std::span<const Series> series)
{
    float scale = 0.0F;
    for (const Series& s : series)
        scale = std::max(scale, extremes(s).first);
    return scale;
}

QPolygonF seriesPolyline(std::span<const float> samples, float scale, double height)
{
    QPolygonF points;
    points.reserve(static_cast<qsizetype>(samples.size()));
    const double m = scale;
    // Catches 0, infinity and NaN before they become a divisor.
    const bool flat = !(std::isfinite(m) && m != 0.0);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double v = samples[i];
        const double y = flat ? height : height - (height * v) / m;
        points << QPointF(seriesLeft + static_cast<double>(i), y);
    }
    return points;
}

int64_t labelStep(float maxValue)
{
    const int64_t top = truncated(maxValue);
    // A top of 16.7 gives a step of 4 and a top of 3.9 gives 2. The fixed 2 matters below 4, where
    // a quarter would round down to 0 and the label loop would stand still.
    return top < 4 ? 2 : top / 4;
}

Axis axis(std::span<const Series> series)
{
    Axis result;
    bool first = true;
    for (const Series& s : series) {
        const auto [max, min] = extremes(s);
        // The first series replaces the defaults instead of being compared with them; otherwise
        // samples from 20 to 30 would leave minValue at 0.
        result.maxValue = first ? max : std::max(result.maxValue, max);
        result.minValue = first ? min : std::min(result.minValue, min);
        first = false;
    }
    if (first)
        result.maxValue = result.minValue = 0.0F;
    // Written as a negated comparison so that NaN is replaced too.
    if (!(result.maxValue >= minimumMaxValue))
        result.maxValue = minimumMaxValue;
    const int64_t step = labelStep(result.maxValue);
    const int64_t end = truncated(result.maxValue);
    // Samples are never negative; the cap keeps a wild one from making millions of labels.
    constexpr size_t maxLabels = 1000;
    // A range of 0 to 16.7 gives the labels 0, 4, 8 and 12; 16 equals the end and is left out.
    for (int64_t v = truncated(result.minValue); v < end && result.yValues.size() < maxLabels;) {
        result.yValues.push_back(v);
        if (__builtin_add_overflow(v, step, &v))
            break;
    }
    return result;
}

double axisY(int64_t value, float maxValue, double height)
{
    const double v = static_cast<float>(value);
    // With a top of 16 and a height of 100, the value 4 lies at 75. A maxValue from axis() is at
    // least 5, so it cannot be 0 here.
    return height - (height * v) / static_cast<double>(maxValue);
}

const std::array<QColor, 7>& palette()
{
    static const std::array<QColor, 7> colors{
        QColor(255, 59, 48),  // red
        QColor(0, 122, 255),  // blue
        QColor(52, 199, 89),  // green
        QColor(255, 204, 0),  // yellow
        QColor(255, 149, 0),  // orange
        QColor(142, 142, 147), // gray
        QColor(0, 0, 0),      // black
    };
    return colors;
}

std::optional<int> storedColorIndex(const QVariant& stored)
{
    bool ok = false;
    int index = -1;
    // The types are listed because toInt() would also convert booleans and doubles, which are not
    // accepted as an index.
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        index = stored.toInt(&ok);
        break;
    case QMetaType::QString:
        index = stored.toString().toInt(&ok, 10);
        break;
    default:
        break;
    }
    if (!ok || index < 0 || index >= static_cast<int>(palette().size()))
        return std::nullopt;
    return index;
}

} // namespace StatisticsChart
