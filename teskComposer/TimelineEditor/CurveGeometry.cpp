#include "CurveGeometry.h"

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kCurveSelectedWidth = 4.0;
constexpr double kCurveStrokeWidth = 2.0;
constexpr double kCurveConnectorWidth = 1.0;
constexpr double kCurveLimitWidth = 2.0;

QColor curveQColor(const TKColor& c)
{
    const TKColor u = c.withoutNaN();
    return QColor::fromRgbF(float(TKColor::unitComponent(u.red)), float(TKColor::unitComponent(u.green)),
                            float(TKColor::unitComponent(u.blue)), float(TKColor::unitComponent(u.alpha)));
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

QRectF CurveMapping::plotFrame() const
{
    return QRectF(horizontalInset, 0.0, size.width() - horizontalInset, size.height() - verticalInset);
}

QPointF CurveMapping::handleCentre(QPointF canvasPoint, double radius) const
{
    const QRectF frame = plotFrame();
    const double left = frame.left() + radius, right = std::max(left, frame.right() - radius);
    const double top = frame.top() + radius, bottom = std::max(top, frame.bottom() - radius);
    // A NaN (an infinity less an infinity) sits at the frame's middle.
    const auto keep = [](double v, double low, double high) { return std::isnan(v) ? (low + high) / 2.0 : std::clamp(v, low, high); };
    return {keep(canvasPoint.x(), left, right), keep(canvasPoint.y(), top, bottom)};
}

QPointF CurveMapping::translationToModel(QPointF canvasDelta) const
{
    return {canvasDelta.x() * (xu - xl) / plotWidth(), -canvasDelta.y() * (yu - yl) / plotHeight()};
}

// ---- Display list

namespace {

struct CurveListBuilder {
    std::vector<CurveItem>& items;
    int timelineIndex = 0;

    CurveItem& add(CurveItemKind kind, CurveItemRole role, int keyFrame, CurvePointRole point)
    {
        CurveItem& item = items.emplace_back();
        item.kind = kind;
        item.role = role;
        item.point = point;
        item.timelineIndex = timelineIndex;
        item.keyFrameIndex = keyFrame;
        return item;
    }

    void line(CurveItemRole role, int keyFrame, CurvePointRole point, QPointF from, QPointF to)
    {
        CurveItem& item = add(CurveItemKind::line, role, keyFrame, point);
        item.setPoint(0, from);
        item.setPoint(3, to);
    }

    void handle(int keyFrame, CurvePointRole point, QPointF centre)
    {
        add(CurveItemKind::circle, CurveItemRole::handle, keyFrame, point).setPoint(0, centre);
    }
};

// How many key frames ahead the build fetches the model's points.
constexpr int kCurvePrefetchDistance = 16;

// How far beyond the canvas a stroke's points may lie: far enough that clipping hides the
// difference, near enough for the rasteriser's fixed-point numbers.
constexpr double kCurveFarBand = 1e5;

// The mapping as the build applies it to every point, worked out once: model points to canvas
// points held within kCurveFarBand of the canvas (so that a point mapped far away still draws a
// usable stroke), and those to handle centres kept inside the plot frame.
class CurveProjection {
public:
    explicit CurveProjection(const CurveMapping& mapping)
        : m_xl(mapping.xl), m_yl(mapping.yl), m_sx(mapping.plotWidth() / (mapping.xu - mapping.xl)),
          m_sy(mapping.plotHeight() / (mapping.yu - mapping.yl)), m_x0(mapping.horizontalInset + kCurvePlotOffset),
          m_y0(mapping.verticalInset + mapping.plotHeight() - kCurvePlotOffset), m_width(mapping.size.width()),
          m_height(mapping.size.height()), m_anchor(mapping, kCurveAnchorRadius), m_control(mapping, kCurveControlRadius)
    {
    }

    QPointF stroke(double time, double value) const
    {
        return {hold(m_x0 + (time - m_xl) * m_sx, m_width), hold(m_y0 - (value - m_yl) * m_sy, m_height)};
    }
    QPointF anchorHandle(QPointF stroke) const { return m_anchor.keep(stroke); }
    QPointF controlHandle(QPointF stroke) const { return m_control.keep(stroke); }

private:
    struct HandleBounds {
        HandleBounds(const CurveMapping& mapping, double radius)
        {
            const QPointF topLeft = mapping.handleCentre(QPointF(-kCurveFarBand, -kCurveFarBand), radius);
            const QPointF bottomRight = mapping.handleCentre(QPointF(kCurveFarBand, kCurveFarBand) + QPointF(mapping.size.width(), mapping.size.height()), radius);
            left = topLeft.x();
            top = topLeft.y();
            right = bottomRight.x();
            bottom = bottomRight.y();
        }
        QPointF keep(QPointF p) const { return {std::clamp(p.x(), left, right), std::clamp(p.y(), top, bottom)}; }
        double left, right, top, bottom;
    };

    static double hold(double v, double extent)
    {
        return std::isnan(v) ? extent / 2.0 : std::clamp(v, -kCurveFarBand, extent + kCurveFarBand);
    }

    double m_xl, m_yl, m_sx, m_sy, m_x0, m_y0, m_width, m_height;
    HandleBounds m_anchor, m_control;
};

// Canvas points of one key frame whose anchor is finite (`valid`), as CurveProjection::stroke
// gives them.
struct CurveKeyFramePoints {
    QPointF anchor;
    QPointF left, right; // absolute canvas points of the controls
    bool valid = false;
    bool leftValid = false, rightValid = false;
    bool leftShown = false, rightShown = false;
};

void curveKeyFramePoints(const KeyFrame& keyFrame, const CurveProjection& projection, CurveKeyFramePoints& points)
{
    const TimeValue& anchor = *keyFrame.anchor();
    const double t = anchor.time(), v = anchor.value();
    points.valid = std::isfinite(t) && std::isfinite(v);
    if (!points.valid)
        return;
    points.anchor = projection.stroke(t, v);
    const auto control = [&](const TimeValue& c, QPointF& out, bool& valid, bool& shown) {
        const double ct = t + c.time(), cv = v + c.value();
        valid = std::isfinite(c.time()) && std::isfinite(c.value()) && std::isfinite(ct) && std::isfinite(cv);
        shown = valid && c.time() != 0.0;
        if (valid)
            out = projection.stroke(ct, cv);
    };
    control(*keyFrame.leftControl(), points.left, points.leftValid, points.leftShown);
    control(*keyFrame.rightControl(), points.right, points.rightValid, points.rightShown);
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
    list.timelines.clear();
    list.strokeClip = QRectF();
    if (!mapping.isValid())
        return;
    list.strokeClip = mapping.plotFrame();
    const std::vector<TimelinePtr>& timelines = store.timelinesArray();
    size_t keyFrameCount = 0;
    for (const TimelinePtr& timeline : timelines)
        keyFrameCount += timeline ? timeline->keyFramesArray().size() : 0;
    list.items.reserve(keyFrameCount * 6 + 2 * timelines.size() + 4);
    list.timelines.reserve(timelines.size());

    const double w = mapping.size.width();
    const CurveProjection projection(mapping);
    std::vector<CurveKeyFramePoints> points;
    for (size_t ti = 0; ti < timelines.size(); ++ti) {
        const Timeline* timeline = timelines[ti].get();
        list.timelines.push_back(timeline ? CurveTimelineStyle{curveQColor(timeline->color()), timeline->visible() ? 1.0 : 0.0,
                                                               timeline->isSelected()}
                                          : CurveTimelineStyle{QColor(), 0.0, false});
        if (!timeline)
            continue;
        const std::vector<KeyFramePtr>& keyFrames = timeline->keyFramesArray();
        const int n = int(keyFrames.size());
        if (n == 0)
            continue;
        CurveListBuilder b{list.items, int(ti)};

        points.resize(size_t(n));
        for (int k = 0; k < n; ++k) {
            // The points of a key frame lie behind two pointers: fetch them ahead of their turn,
            // the key frame first, its points once it has arrived.
            if (k + 2 * kCurvePrefetchDistance < n)
                __builtin_prefetch(keyFrames[size_t(k + 2 * kCurvePrefetchDistance)].get());
            if (k + kCurvePrefetchDistance < n) {
                const KeyFrame& ahead = *keyFrames[size_t(k + kCurvePrefetchDistance)];
                __builtin_prefetch(ahead.anchor().get());
                __builtin_prefetch(ahead.leftControl().get());
                __builtin_prefetch(ahead.rightControl().get());
            }
            curveKeyFramePoints(*keyFrames[size_t(k)], projection, points[size_t(k)]);
        }

        // Strokes: segments, flat lines, connectors.
        for (int k = 0; k < n; ++k) {
            const CurveKeyFramePoints& p = points[size_t(k)];
            if (!p.valid)
                continue;
            if (k >= 1) {
                const CurveKeyFramePoints& prev = points[size_t(k - 1)];
                if (prev.valid && prev.rightValid && p.leftValid) {
                    CurveItem& item = b.add(CurveItemKind::cubic, CurveItemRole::segment, k, CurvePointRole::none);
                    item.setPoint(0, prev.anchor);
                    item.setPoint(1, prev.right);
                    item.setPoint(2, p.left);
                    item.setPoint(3, p.anchor);
                }
            }
            if (k == 0)
                b.line(CurveItemRole::flatLine, k, CurvePointRole::none, p.anchor, QPointF(-w, p.anchor.y()));
            if (k == n - 1)
                b.line(CurveItemRole::flatLine, k, CurvePointRole::none, p.anchor, QPointF(w, p.anchor.y()));
            if (p.leftShown || p.rightShown) {
                const QPointF anchor = projection.anchorHandle(p.anchor);
                if (p.leftShown)
                    b.line(CurveItemRole::connector, k, CurvePointRole::leftControl, anchor, projection.controlHandle(p.left));
                if (p.rightShown)
                    b.line(CurveItemRole::connector, k, CurvePointRole::rightControl, anchor, projection.controlHandle(p.right));
            }
        }

        // Limits of the dragged point.
        if (dragged.timelineIndex == int(ti)) {
            if (const TimeValuePtr point = curvePoint(store, dragged)) {
                for (double limit : point->limits()) {
                    const double x = mapping.toCanvas(limit, 0.0).x();
                    if (!std::isfinite(x))
                        continue;
                    b.line(CurveItemRole::limitLine, dragged.keyFrameIndex, CurvePointRole::none,
                           QPointF(x, mapping.size.height() - mapping.verticalInset), QPointF(x, mapping.verticalInset));
                }
            }
        }

        // Handles, above the strokes.
        for (int k = 0; k < n; ++k) {
            const CurveKeyFramePoints& p = points[size_t(k)];
            if (!p.valid)
                continue;
            b.handle(k, CurvePointRole::anchor, projection.anchorHandle(p.anchor));
            if (p.leftShown)
                b.handle(k, CurvePointRole::leftControl, projection.controlHandle(p.left));
            if (p.rightShown)
                b.handle(k, CurvePointRole::rightControl, projection.controlHandle(p.right));
        }
    }
}

CurveItemStyle CurveDisplayList::style(const CurveItem& item) const
{
    CurveItemStyle style;
    if (item.role == CurveItemRole::limitLine) {
        style.color = QColor(Qt::red);
        style.width = kCurveLimitWidth;
        style.dash = {8.0, 3.0};
        return style;
    }
    if (item.timelineIndex >= 0 && size_t(item.timelineIndex) < timelines.size()) {
        const CurveTimelineStyle& timeline = timelines[size_t(item.timelineIndex)];
        style.color = timeline.color;
        style.opacity = timeline.opacity;
        if (item.role == CurveItemRole::segment || item.role == CurveItemRole::flatLine)
            style.width = timeline.selected ? kCurveSelectedWidth : kCurveStrokeWidth;
    }
    switch (item.role) {
    case CurveItemRole::flatLine:
        style.dash = {10.0, 5.0};
        break;
    case CurveItemRole::connector:
        style.width = kCurveConnectorWidth;
        break;
    case CurveItemRole::handle:
        style.radius = item.point == CurvePointRole::anchor ? kCurveAnchorRadius : kCurveControlRadius;
        break;
    case CurveItemRole::segment:
    case CurveItemRole::limitLine:
        break;
    }
    return style;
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

QPainterPath curveItemPath(const CurveItem& item)
{
    QPainterPath path(item.p0());
    if (item.kind == CurveItemKind::cubic)
        path.cubicTo(item.c0(), item.c1(), item.p1());
    else
        path.lineTo(item.p1());
    return path;
}
