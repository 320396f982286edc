#include "CurveGeometry.h"

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>

namespace {

constexpr double kCurveSelectedWidth = 4.0;
constexpr double kCurveStrokeWidth = 2.0;
constexpr double kCurveConnectorWidth = 1.0;
constexpr double kCurveLimitWidth = 2.0;
// Strokes take presses this far across at least, however thin they are drawn.
constexpr double kCurveMinimumHitWidth = 6.0;

bool curveFinite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

QColor curveQColor(const TKColor& c)
{
    const TKColor u = c.withoutNaN();
    return QColor::fromRgbF(float(TKColor::unitComponent(u.red)), float(TKColor::unitComponent(u.green)),
                            float(TKColor::unitComponent(u.blue)), float(TKColor::unitComponent(u.alpha)));
}

QPointF curveModelPoint(const TimeValue& p) { return {p.time(), p.value()}; }

QPainterPath curveItemPath(const CurveItem& item)
{
    QPainterPath path(item.p0);
    if (item.kind == CurveItemKind::cubic)
        path.cubicTo(item.c0, item.c1, item.p1);
    else
        path.lineTo(item.p1);
    return path;
}

QRectF curveItemBounds(const CurveItem& item)
{
    double left = std::min(item.p0.x(), item.p1.x()), right = std::max(item.p0.x(), item.p1.x());
    double top = std::min(item.p0.y(), item.p1.y()), bottom = std::max(item.p0.y(), item.p1.y());
    if (item.kind == CurveItemKind::cubic) {
        for (const QPointF& c : {item.c0, item.c1}) {
            left = std::min(left, c.x());
            right = std::max(right, c.x());
            top = std::min(top, c.y());
            bottom = std::max(bottom, c.y());
        }
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

} // namespace

// ---- Mapping

CurveMapping CurveMapping::make(QSizeF size, double horizontalInset, double verticalInset,
                                const Timelines::ZoomedRange& ranges)
{
    CurveMapping m;
    m.size = size;
    m.horizontalInset = horizontalInset;
    m.verticalInset = verticalInset;
    m.xl = double(ranges.x.lowerBound);
    m.xu = double(ranges.x.upperBound);
    m.yl = double(ranges.y.lowerBound);
    m.yu = double(ranges.y.upperBound);
    return m;
}

CurveMapping CurveMapping::fromStore(const Timelines* store, QSizeF size, double horizontalInset, double verticalInset)
{
    const Timelines::ZoomedRange ranges =
        store ? store->zoomedRange() : Timelines::ZoomedRange{{0.0f, 1.0f}, {0.0f, 1.0f}};
    return make(size, horizontalInset, verticalInset, ranges);
}

bool CurveMapping::isValid() const
{
    const double values[] = {size.width(), size.height(), horizontalInset, verticalInset, xl, xu, yl, yu};
    for (double v : values) {
        if (!std::isfinite(v))
            return false;
    }
    const double spanX = xu - xl, spanY = yu - yl;
    return plotWidth() > 0.0 && plotHeight() > 0.0 && spanX != 0.0 && spanY != 0.0 && std::isfinite(spanX)
           && std::isfinite(spanY);
}

QPointF CurveMapping::toCanvas(double time, double value) const
{
    const double w = plotWidth(), h = plotHeight();
    return {horizontalInset + kCurvePlotOffset + w * (time - xl) / (xu - xl),
            verticalInset + h - kCurvePlotOffset - h * (value - yl) / (yu - yl)};
}

QPointF CurveMapping::toModel(QPointF canvasPoint) const
{
    const double w = plotWidth(), h = plotHeight();
    return {xl + (canvasPoint.x() - horizontalInset - kCurvePlotOffset) * (xu - xl) / w,
            yl + (h - (canvasPoint.y() - verticalInset) - kCurvePlotOffset) * (yu - yl) / h};
}

QPointF CurveMapping::translationToModel(QPointF canvasDelta) const
{
    return {canvasDelta.x() * (xu - xl) / plotWidth(), -canvasDelta.y() * (yu - yl) / plotHeight()};
}

// ---- Display list

namespace {

struct CurveListBuilder {
    const CurveMapping& mapping;
    std::vector<CurveItem>& items;
    int timelineIndex = 0;
    QColor color;
    double opacity = 1.0;

    CurveItem& add(CurveItemKind kind, CurveItemRole role, int keyFrame, CurvePointRole point)
    {
        CurveItem& item = items.emplace_back();
        item.kind = kind;
        item.role = role;
        item.point = point;
        item.color = color;
        item.opacity = opacity;
        item.timelineIndex = timelineIndex;
        item.keyFrameIndex = keyFrame;
        return item;
    }

    void line(CurveItemRole role, int keyFrame, CurvePointRole point, QPointF from, QPointF to, double width)
    {
        CurveItem& item = add(CurveItemKind::line, role, keyFrame, point);
        item.p0 = from;
        item.p1 = to;
        item.width = width;
    }

    void handle(int keyFrame, CurvePointRole point, QPointF centre, double radius)
    {
        CurveItem& item = add(CurveItemKind::circle, CurveItemRole::handle, keyFrame, point);
        item.p0 = centre;
        item.radius = radius;
    }
};

// Canvas points of one key frame; a point is left out (not finite) when its model point or its
// canvas point is not finite.
struct CurveKeyFramePoints {
    bool valid = false;
    QPointF anchor;
    QPointF left, right; // absolute canvas points of the controls
    bool leftValid = false, rightValid = false;
    bool leftShown = false, rightShown = false;
};

CurveKeyFramePoints curveKeyFramePoints(const KeyFrame* keyFrame, const CurveMapping& mapping)
{
    CurveKeyFramePoints points;
    if (!keyFrame || !keyFrame->anchor())
        return points;
    const QPointF a = curveModelPoint(*keyFrame->anchor());
    points.anchor = mapping.toCanvas(a);
    points.valid = curveFinite(a) && curveFinite(points.anchor);
    if (!points.valid)
        return points;
    const auto control = [&](const TimeValuePtr& c, QPointF& out, bool& valid, bool& shown) {
        if (!c)
            return;
        const QPointF m = curveModelPoint(*c);
        out = mapping.toCanvas(a + m);
        valid = curveFinite(m) && curveFinite(out);
        shown = valid && m.x() != 0.0;
    };
    control(keyFrame->leftControl(), points.left, points.leftValid, points.leftShown);
    control(keyFrame->rightControl(), points.right, points.rightValid, points.rightShown);
    return points;
}

} // namespace

CurveDisplayList buildCurveDisplayList(const Timelines& store, const CurveMapping& mapping, const CurvePointKey& dragged)
{
    CurveDisplayList list;
    buildCurveDisplayList(store, mapping, dragged, list);
    return list;
}

void buildCurveDisplayList(const Timelines& store, const CurveMapping& mapping, const CurvePointKey& dragged,
                           CurveDisplayList& list)
{
    list.items.clear();
    if (!mapping.isValid())
        return;
    const std::vector<TimelinePtr>& timelines = store.timelinesArray();
    size_t keyFrameCount = 0;
    for (const TimelinePtr& timeline : timelines)
        keyFrameCount += timeline ? timeline->keyFramesArray().size() : 0;
    list.items.reserve(keyFrameCount * 6 + 2 * timelines.size() + 4);

    const double w = mapping.size.width();
    std::vector<CurveKeyFramePoints> points;
    for (size_t ti = 0; ti < timelines.size(); ++ti) {
        const Timeline* timeline = timelines[ti].get();
        if (!timeline)
            continue;
        const std::vector<KeyFramePtr>& keyFrames = timeline->keyFramesArray();
        const int n = int(keyFrames.size());
        if (n == 0)
            continue;
        CurveListBuilder b{mapping, list.items, int(ti), curveQColor(timeline->color()), timeline->visible() ? 1.0 : 0.0};
        const double curveWidth = timeline->isSelected() ? kCurveSelectedWidth : kCurveStrokeWidth;

        points.resize(size_t(n));
        for (int k = 0; k < n; ++k)
            points[size_t(k)] = curveKeyFramePoints(keyFrames[size_t(k)].get(), mapping);

        // Strokes: segments, flat lines, connectors.
        for (int k = 0; k < n; ++k) {
            const CurveKeyFramePoints& p = points[size_t(k)];
            if (!p.valid)
                continue;
            if (k >= 1) {
                const CurveKeyFramePoints& prev = points[size_t(k - 1)];
                if (prev.valid && prev.rightValid && p.leftValid) {
                    CurveItem& item = b.add(CurveItemKind::cubic, CurveItemRole::segment, k, CurvePointRole::none);
                    item.p0 = prev.anchor;
                    item.c0 = prev.right;
                    item.c1 = p.left;
                    item.p1 = p.anchor;
                    item.width = curveWidth;
                }
            }
            if (k == 0) {
                b.line(CurveItemRole::flatLine, k, CurvePointRole::none, p.anchor, QPointF(-w, p.anchor.y()), curveWidth);
                b.items.back().dash = {10.0, 5.0};
            }
            if (k == n - 1) {
                b.line(CurveItemRole::flatLine, k, CurvePointRole::none, p.anchor, QPointF(w, p.anchor.y()), curveWidth);
                b.items.back().dash = {10.0, 5.0};
            }
            if (p.leftShown)
                b.line(CurveItemRole::connector, k, CurvePointRole::leftControl, p.anchor, p.left, kCurveConnectorWidth);
            if (p.rightShown)
                b.line(CurveItemRole::connector, k, CurvePointRole::rightControl, p.anchor, p.right, kCurveConnectorWidth);
        }

        // Limits of the dragged point: shown whatever the curve's visibility.
        if (dragged.timelineIndex == int(ti)) {
            if (const TimeValuePtr point = curvePoint(store, dragged)) {
                for (double limit : point->limits()) {
                    const double x = mapping.toCanvas(limit, 0.0).x();
                    if (!std::isfinite(x))
                        continue;
                    CurveItem& item = b.add(CurveItemKind::line, CurveItemRole::limitLine, dragged.keyFrameIndex,
                                            CurvePointRole::none);
                    item.p0 = QPointF(x, mapping.size.height() - mapping.verticalInset);
                    item.p1 = QPointF(x, mapping.verticalInset);
                    item.width = kCurveLimitWidth;
                    item.color = QColor(Qt::red);
                    item.opacity = 1.0;
                    item.dash = {8.0, 3.0};
                }
            }
        }

        // Handles, above the strokes.
        for (int k = 0; k < n; ++k) {
            const CurveKeyFramePoints& p = points[size_t(k)];
            if (!p.valid)
                continue;
            b.handle(k, CurvePointRole::anchor, p.anchor, kCurveAnchorRadius);
            if (p.leftShown)
                b.handle(k, CurvePointRole::leftControl, p.left, kCurveControlRadius);
            if (p.rightShown)
                b.handle(k, CurvePointRole::rightControl, p.right, kCurveControlRadius);
        }
    }
}

int hitTestCurveDisplayList(const CurveDisplayList& list, QPointF canvasPoint)
{
    if (!curveFinite(canvasPoint))
        return -1;
    for (int i = int(list.items.size()) - 1; i >= 0; --i) {
        const CurveItem& item = list.items[size_t(i)];
        if (item.opacity <= 0.0)
            continue;
        switch (item.kind) {
        case CurveItemKind::circle: {
            const QPointF d = canvasPoint - item.p0;
            const double grip = 3.0 * item.radius;
            if (d.x() * d.x() + d.y() * d.y() <= grip * grip)
                return i;
            break;
        }
        case CurveItemKind::line:
        case CurveItemKind::cubic: {
            const double width = std::max(item.width, kCurveMinimumHitWidth);
            const QRectF bounds = curveItemBounds(item).adjusted(-width, -width, width, width);
            if (!bounds.contains(canvasPoint))
                break;
            QPainterPathStroker stroker;
            stroker.setWidth(width);
            stroker.setCapStyle(Qt::FlatCap);
            stroker.setJoinStyle(Qt::MiterJoin);
            if (stroker.createStroke(curveItemPath(item)).contains(canvasPoint))
                return i;
            break;
        }
        case CurveItemKind::text: {
            const QRectF box(item.p0.x(), item.p0.y() - 12.0, item.width, 14.0);
            if (box.contains(canvasPoint))
                return i;
            break;
        }
        }
    }
    return -1;
}

KeyFramePtr curveKeyFrame(const Timelines& store, int timelineIndex, int keyFrameIndex)
{
    const TimelinePtr timeline = store.timelineAt(timelineIndex);
    return timeline ? timeline->getKeyFrameAt(keyFrameIndex) : nullptr;
}

TimeValuePtr curvePoint(const Timelines& store, const CurvePointKey& key)
{
    const KeyFramePtr keyFrame = curveKeyFrame(store, key.timelineIndex, key.keyFrameIndex);
    if (!keyFrame)
        return nullptr;
    switch (key.point) {
    case CurvePointRole::anchor:
        return keyFrame->anchor();
    case CurvePointRole::leftControl:
        return keyFrame->leftControl();
    case CurvePointRole::rightControl:
        return keyFrame->rightControl();
    case CurvePointRole::none:
        break;
    }
    return nullptr;
}

// ---- Painting

void paintCurveDisplayList(QPainter& painter, const CurveDisplayList& list)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen;
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10.0);
    // The painter's state is set only where it changes from one item to the next.
    enum class Tool { none, stroke, fill, text };
    Tool tool = Tool::none;
    QColor color;
    double width = -1.0, opacity = -1.0;
    std::array<double, 2> dash{-1.0, -1.0};
    for (const CurveItem& item : list.items) {
        if (item.opacity <= 0.0)
            continue;
        if (item.opacity != opacity) {
            opacity = item.opacity;
            painter.setOpacity(std::min(opacity, 1.0));
        }
        switch (item.kind) {
        case CurveItemKind::circle:
            if (tool != Tool::fill || item.color != color) {
                tool = Tool::fill;
                color = item.color;
                painter.setPen(Qt::NoPen);
                painter.setBrush(color);
            }
            painter.drawEllipse(item.p0, item.radius, item.radius);
            break;
        case CurveItemKind::line:
        case CurveItemKind::cubic:
            if (tool != Tool::stroke || item.color != color || item.width != width || item.dash != dash) {
                tool = Tool::stroke;
                color = item.color;
                width = item.width;
                dash = item.dash;
                pen.setColor(color);
                pen.setWidthF(width);
                if (item.isDashed() && width > 0.0)
                    pen.setDashPattern({dash[0] / width, dash[1] / width});
                else
                    pen.setStyle(Qt::SolidLine);
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
            }
            if (item.kind == CurveItemKind::line)
                painter.drawLine(QLineF(item.p0, item.p1));
            else
                painter.drawPath(curveItemPath(item));
            break;
        case CurveItemKind::text:
            tool = Tool::text;
            painter.setPen(item.color);
            painter.drawText(item.p0, item.text);
            break;
        }
    }
    painter.restore();
}
