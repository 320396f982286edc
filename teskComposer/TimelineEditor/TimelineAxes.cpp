/*
 * Turns tick values into grid lines and labels in canvas coordinates and paints them. build treats
 * the time axis and then the value axis alike: it refuses an undrawable range, maps a tick to a
 * position, drops it when it falls outside the frame, and otherwise stores one line and one label,
 * so equal indexes in the two lists belong to the same tick. Measuring and drawing both take their
 * font from labelFont, which keeps the boxes matched to the text.
 */
#include "TimelineAxes.h"

#include "TKNumberText.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace {

bool axisRangeIsDrawable(const Timelines::Range& range)
{
    // A positive length keeps build from dividing by zero; a reversed range is refused like an
    // empty one.
    const double length = double(range.upperBound) - double(range.lowerBound);
    return std::isfinite(range.lowerBound) && std::isfinite(range.upperBound) && length > 0.0;
}

// The box moved the least that puts it inside the canvas (its top left corner when it is larger).
QRectF keptInsideCanvas(QRectF box, double width, double height)
{
    // The outer max wins for a box wider than the canvas and pins it at 0. A box 40 wide at 980 on
    // a canvas of 1000 moves to 960.
    box.moveLeft(std::max(0.0, std::min(box.left(), width - box.width())));
    box.moveTop(std::max(0.0, std::min(box.top(), height - box.height())));
    return box;
}

} // namespace

bool TimelineAxes::isZeroTick(double tick)
{
    // 0.04 rounds to 0 and counts as zero, 0.06 rounds to 0.1 and does not.
    return std::round(tick * 10.0) / 10.0 == 0.0;
}

QString TimelineAxes::labelText(double tick, int decimals)
{
    return TKFormatFixed(tick, decimals);
}

int TimelineAxes::decimalsFor(double step)
{
    if (!std::isfinite(step) || !(step > 0.0))
        return 2;
    // A step of 0.005 gives 2.3, so 3 decimals. Subtracting 1e-9 keeps rounding error in the
    // logarithm from pushing 0.001 from 3 to 4.
    return std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 2, 9);
}

QFont TimelineAxes::labelFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(kLabelPixelSize);
    return font;
}

QSizeF TimelineAxes::labelSize(const QString& text)
{
    const QFontMetricsF metrics(labelFont());
    return {metrics.horizontalAdvance(text), metrics.height()};
}

TimelineAxes TimelineAxes::build(const Geometry& geometry, const Timelines::ZoomedRange& visible,
                                 const std::vector<double>& xValues, const std::vector<double>& yValues, const Format& format)
{
    TimelineAxes axes;
    const double w = geometry.width, h = geometry.height;
    const double hi = geometry.horizontalInset, vi = geometry.verticalInset;
    const QFontMetricsF metrics(labelFont());
    if (axisRangeIsDrawable(visible.x)) {
        const double xl = visible.x.lowerBound, xu = visible.x.upperBound;
        for (const double tick : xValues) {
            if (!std::isfinite(tick))
                continue;
            // With width 1000, inset 30 and a range of 0 to 10, tick 5 lands at 50 + 940 * 0.5 =
            // 520.
            const double x = hi + 20 + (w - 2 * hi) * (tick - xl) / (xu - xl);
            if (!(x >= hi && x <= w))
                continue;
            axes.lines.push_back({QLineF(x, h - vi, x, 0), isZeroTick(tick), tick});
            const QString text = labelText(tick, format.timeDecimals);
            QRectF box(0, 0, metrics.horizontalAdvance(text), metrics.height());
            box.moveCenter(QPointF(x, h - vi + kLabelOffset));
            axes.labels.push_back({keptInsideCanvas(box, w, h), text});
        }
    }
    if (axisRangeIsDrawable(visible.y)) {
        const double yl = visible.y.lowerBound, yu = visible.y.upperBound;
        const double room = std::max(0.0, hi - kLabelGap - kLabelMargin);
        for (const double tick : yValues) {
            if (!std::isfinite(tick))
                continue;
            // The tick's share is subtracted because y grows downwards: with height 500, inset 30
            // and a range of 0 to 1, 0.5 lands at 450 - 220 = 230.
            const double y = vi + (h - 2 * vi) - 20 - (h - 2 * vi) * (tick - yl) / (yu - yl);
            if (!(y >= 0 && y <= h - vi))
                continue;
            axes.lines.push_back({QLineF(hi, y, w, y), isZeroTick(tick), tick});
            QString text = labelText(tick, format.valueDecimals);
            if (metrics.horizontalAdvance(text) > room)
                text = metrics.elidedText(text, Qt::ElideRight, room);
            const double textWidth = std::min(metrics.horizontalAdvance(text), room);
            QRectF box(0, 0, textWidth, metrics.height());
            box.moveCenter(QPointF(hi - kLabelGap - textWidth / 2, y));
            axes.labels.push_back({keptInsideCanvas(box, w, h), text});
        }
    }
    return axes;
}

TimelineAxes TimelineAxes::build(const Geometry& geometry, const Timelines::ZoomedRange& visible,
                                 const std::vector<double>& xValues, const std::vector<double>& yValues)
{
    return build(geometry, visible, xValues, yValues, Format());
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
    painter.setFont(labelFont());
    // Scales the caller's opacity instead of replacing it, so 0.5 becomes 0.2. Set after the
    // lines, which keep the caller's opacity.
    painter.setOpacity(painter.opacity() * kLabelOpacity);
    painter.setPen(Qt::black);
    for (const Label& label : labels)
        painter.drawText(label.box, Qt::AlignCenter | Qt::TextDontClip, label.text);
    painter.restore();
}
