#include "TimelineAxes.h"

#include "TKNumberText.h"

#include <QFontMetricsF>

#include <cmath>

namespace {

bool axisRangeIsDrawable(const Timelines::Range& range)
{
    const double length = double(range.upperBound) - double(range.lowerBound);
    return std::isfinite(range.lowerBound) && std::isfinite(range.upperBound) && length > 0.0;
}

} // namespace

bool TimelineAxes::isZeroTick(float tick)
{
    return std::round(tick * 10.0f) / 10.0f == 0.0f;
}

QString TimelineAxes::labelText(float tick)
{
    return TKFormatFixed(double(tick), 2);
}

TimelineAxes TimelineAxes::build(const Geometry& geometry, const Timelines::ZoomedRange& visible,
                                 const std::vector<float>& xValues, const std::vector<float>& yValues)
{
    TimelineAxes axes;
    const double w = geometry.width, h = geometry.height;
    const double hi = geometry.horizontalInset, vi = geometry.verticalInset;
    if (axisRangeIsDrawable(visible.x)) {
        const double xl = visible.x.lowerBound, xu = visible.x.upperBound;
        for (const float tick : xValues) {
            if (!std::isfinite(tick))
                continue;
            const double x = hi + 20 + (w - 2 * hi) * (double(tick) - xl) / (xu - xl);
            axes.lines.push_back({QLineF(x, h - vi, x, 0), isZeroTick(tick), tick});
            axes.labels.push_back({QPointF(x, h - vi + kLabelOffset), labelText(tick)});
        }
    }
    if (axisRangeIsDrawable(visible.y)) {
        const double yl = visible.y.lowerBound, yu = visible.y.upperBound;
        for (const float tick : yValues) {
            if (!std::isfinite(tick))
                continue;
            const double y = vi + (h - 2 * vi) - 20 - (h - 2 * vi) * (double(tick) - yl) / (yu - yl);
            axes.lines.push_back({QLineF(hi, y, w, y), isZeroTick(tick), tick});
            axes.labels.push_back({QPointF(hi - kLabelOffset, y), labelText(tick)});
        }
    }
    return axes;
}

void TimelineAxes::paint(QPainter& painter) const
{
    painter.save();
    QPen pen;
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    for (const Line& line : lines) {
        pen.setColor(line.zero ? QColor(Qt::black) : QColor(Qt::gray));
        pen.setWidthF(line.zero ? kZeroLineWidth : kGridLineWidth);
        painter.setPen(pen);
        painter.drawLine(line.line);
    }
    QFont font = painter.font();
    font.setPointSizeF(kLabelFontSize);
    painter.setFont(font);
    painter.setOpacity(painter.opacity() * kLabelOpacity);
    painter.setPen(Qt::black);
    const QFontMetricsF metrics(font);
    for (const Label& label : labels) {
        const QRectF box(0, 0, metrics.horizontalAdvance(label.text), metrics.height());
        painter.drawText(box.translated(label.centre - box.center()), Qt::AlignCenter, label.text);
    }
    painter.restore();
}
