/*
 * Finds which drawn curve item lies under the pointer by walking the display list from its end to
 * its start. Handles are tested by distance, strokes first by a cheap bounding box and then by
 * their outline. The result is an index into the list's items, so it holds as long as that list is
 * unchanged.
 */
#include "CurveHitTest.h"

#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Strokes take presses this far across at least, however thin they are drawn.
constexpr double kCurveMinimumHitWidth = 6.0;

QRectF curveItemBounds(const CurveItem& item)
{
    // A line reads point pairs 0 and 3, a cubic all four; a cubic never leaves the box around its
    // four points.
    const int count = item.kind == CurveItemKind::cubic ? 4 : 2;
    const int indices[] = {0, 3, 1, 2};
    constexpr float kFar = std::numeric_limits<float>::infinity();
    float left = kFar, right = -kFar, top = kFar, bottom = -kFar;
    for (int i = 0; i < count; ++i) {
        const float x = item.points[size_t(2 * indices[i])], y = item.points[size_t(2 * indices[i] + 1)];
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

} // namespace

int hitTestCurveDisplayList(const CurveDisplayList& list, QPointF canvasPoint)
{
    if (!std::isfinite(canvasPoint.x()) || !std::isfinite(canvasPoint.y()))
        return -1;
    for (int i = int(list.items.size()) - 1; i >= 0; --i) {
        const CurveItem& item = list.items[size_t(i)];
        const CurveItemStyle style = list.style(item);
        if (style.opacity <= 0.0)
            continue;
        switch (item.kind) {
        case CurveItemKind::circle: {
            const QPointF d = canvasPoint - item.p0();
            // A handle of radius 4 is hit up to 12 away, the edge included.
            const double grip = 3.0 * style.radius;
            if (d.x() * d.x() + d.y() * d.y() <= grip * grip)
                return i;
            break;
        }
        case CurveItemKind::line:
        case CurveItemKind::cubic: {
            if (!list.strokeClip.contains(canvasPoint))
                break;
            const double width = std::max(style.width, kCurveMinimumHitWidth);
            // The margin also gives a horizontal or vertical line a box with area, since
            // QRectF::contains() fails on an empty one.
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
        }
    }
    return -1;
}
