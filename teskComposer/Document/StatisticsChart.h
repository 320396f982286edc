#pragma once

#include <QColor>
#include <QPolygonF>
#include <QVariant>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The geometry of the statistics chart as pure functions: how many samples a chart keeps, the
// scale of the series lines, the labelled values of the axis and where everything lies. Samples
// are milliseconds, oldest first; chart coordinates have y down, the chart's top edge at 0.
namespace StatisticsChart {

// The x where the oldest sample of every series is drawn; each sample takes one point.
inline constexpr double seriesLeft = 30.0;
// The x of the axis labels' centre.
inline constexpr double labelCentreX = 20.0;
// The smallest top of the axis.
inline constexpr float minimumMaxValue = 5.0F;
// The height the chart area reserves.
inline constexpr double graphViewMinHeight = 100.0;

// One series as the chart sees it.
struct Series {
    std::span<const float> samples;
    bool shown = true;
};

// The number of samples a chart of this width keeps: the width truncated to whole points, less
// 10; none for a chart narrower than 10 points.
size_t sampleLimit(double width);

// The scale of the series lines: the largest sample of the shown series (0 without any).
float chartScale(std::span<const Series> series);

// One series as a polyline: sample i at (30 + i, h − h × v / scale). A scale of 0 (or one that is
// not finite) puts every point on the bottom edge. No samples: no points.
QPolygonF seriesPolyline(std::span<const float> samples, float scale, double height);

// The axis: its range and the values that get a grid line and a label.
struct Axis {
    float maxValue = minimumMaxValue;
    float minValue = 0.0F;
    std::vector<int64_t> yValues;
};

// The range over the shown series (a hidden or empty series counts as 0 to 0), the top at least
// 5.0, and the labels from the bottom up to but excluding the top, truncated to integers, in
// steps of a quarter of the top (2 when the top is below 4).
Axis axis(std::span<const Series> series);

// The label step of an axis top.
int64_t labelStep(float maxValue);

// The y of an axis value.
double axisY(int64_t value, float maxValue, double height);

// The series palette: red, blue, green, yellow, orange, gray, black. A stored colour is an index
// into it.
const std::array<QColor, 7>& palette();

// The palette index a stored user-defaults value names: an integer from 0 to 6 (also as the text
// the settings file gives back); none for anything else.
std::optional<int> storedColorIndex(const QVariant& stored);

} // namespace StatisticsChart
