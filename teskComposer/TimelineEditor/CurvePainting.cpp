/*
 * Renders a curve display list through a painter supplied by the caller, whose state is restored
 * at the end. Items are drawn first to last, so later ones cover earlier ones. The loop remembers
 * the last opacity, tool, colour, width and dash it set and compares each visible item with them.
 */
#include "CurvePainting.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

void paintCurveDisplayList(QPainter& painter, const CurveDisplayList& list)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Intersecting keeps a clip the caller has already set.
    painter.setClipRect(list.strokeClip, Qt::IntersectClip);
    QPen pen;
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10.0);
    // The painter's state is set only where it changes from one item to the next.
    enum class Tool { none, stroke, fill };
    Tool tool = Tool::none;
    CurveItemStyle current;
    // No drawn item has a negative opacity, so the first one sets the painter's opacity.
    current.opacity = -1.0;
    for (const CurveItem& item : list.items) {
        const CurveItemStyle style = list.style(item);
        if (style.opacity <= 0.0)
            continue;
        if (style.opacity != current.opacity) {
            current.opacity = style.opacity;
            painter.setOpacity(std::min(style.opacity, 1.0));
        }
        switch (item.kind) {
        case CurveItemKind::circle:
            // The tool is compared too: a circle after a stroke of the same colour still needs its
            // brush set and the pen removed.
            if (tool != Tool::fill || style.color != current.color) {
                tool = Tool::fill;
                current.color = style.color;
                painter.setPen(Qt::NoPen);
                painter.setBrush(style.color);
            }
            painter.drawEllipse(item.p0(), style.radius, style.radius);
            break;
        case CurveItemKind::line:
        case CurveItemKind::cubic:
            if (tool != Tool::stroke || style.color != current.color || style.width != current.width || style.dash != current.dash) {
                tool = Tool::stroke;
                current.color = style.color;
                current.width = style.width;
                current.dash = style.dash;
                pen.setColor(style.color);
                pen.setWidthF(style.width);
                // Qt counts dash lengths in pen widths, so a dash of 6 at width 2 becomes 3. A
                // width of 0 would divide by zero and is drawn solid. The pen is reused, so the
                // solid style must also clear an earlier item's dashes.
                if (style.isDashed() && style.width > 0.0)
                    pen.setDashPattern({style.dash[0] / style.width, style.dash[1] / style.width});
                else
                    pen.setStyle(Qt::SolidLine);
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
            }
            if (item.kind == CurveItemKind::line)
                painter.drawLine(QLineF(item.p0(), item.p1()));
            else
                painter.drawPath(curveItemPath(item));
            break;
        }
    }
    painter.restore();
}
