/*
 * Keeps the scroll offset consistent with the bounds, zoom and visible size. Operations that
 * change one of these recompute the offset afterwards, either by clamping it or by centring on a
 * graph point; resetBounds sets it to zero. Conversions read the four values together.
 */
#include "GraphCanvasViewport.h"

#include "GraphCanvasGeometry.h"

#include <algorithm>
#include <cmath>

QSizeF GraphCanvasViewport::contentSize() const
{
    return GraphCanvasGeometry::contentSize(m_bounds, m_zoomFactor);
}

QPointF GraphCanvasViewport::canvasToGraph(const QPointF& canvasPoint) const
{
    return GraphCanvasGeometry::canvasToGraph(canvasPoint, m_contentOffset, m_zoomFactor,
                                              m_bounds.topLeft());
}

QPointF GraphCanvasViewport::graphToCanvas(const QPointF& graphPoint) const
{
    return GraphCanvasGeometry::graphToCanvas(graphPoint, m_contentOffset, m_zoomFactor,
                                              m_bounds.topLeft());
}

QPointF GraphCanvasViewport::visibleCentre() const
{
    return canvasToGraph(QPointF(m_visibleSize.width() * 0.5, m_visibleSize.height() * 0.5));
}

void GraphCanvasViewport::setVisibleSize(const QSizeF& size)
{
    // Negative sizes become zero, and so does NaN, because zero is the first argument of std::max.
    m_visibleSize = QSizeF(std::max(0.0, size.width()), std::max(0.0, size.height()));
    // A larger area shortens the range: with content 1000, growing from 400 to 700 visible cuts an
    // offset of 600 to 300.
    m_contentOffset = clamped(m_contentOffset);
}

void GraphCanvasViewport::scrollTo(const QSizeF& offset)
{
    m_contentOffset = clamped(offset);
}

void GraphCanvasViewport::setZoomFactor(double zoomFactor)
{
    if (!std::isfinite(zoomFactor) || zoomFactor <= 0 || zoomFactor == m_zoomFactor)
        return;
    // Must be read before the zoom changes. With bounds from 0, 400 visible and offset 300, the
    // centre is 500; at zoom 2 the offset becomes 1000 - 200 = 800.
    const QPointF centre = visibleCentre();
    m_zoomFactor = zoomFactor;
    centreOn(centre);
}

void GraphCanvasViewport::growBounds(const std::vector<QRectF>& frames)
{
    const QRectF grown = GraphCanvasGeometry::grownBounds(m_bounds, frames);
    // Needs the old bounds, while the clamp below needs the new ones. A left edge going from 0 to
    // -150 at zoom 2 adds 300 to the offset.
    const QPointF moved = (m_bounds.topLeft() - grown.topLeft()) * m_zoomFactor;
    m_bounds = grown;
    m_contentOffset = clamped(m_contentOffset + QSizeF(moved.x(), moved.y()));
}

void GraphCanvasViewport::resetBounds()
{
    m_bounds = GraphCanvasGeometry::initialBounds();
    m_contentOffset = QSizeF(0, 0);
}

void GraphCanvasViewport::centreOn(const QPointF& graphPoint)
{
    m_contentOffset = GraphCanvasGeometry::offsetShowing(
        graphPoint, QPointF(m_visibleSize.width() * 0.5, m_visibleSize.height() * 0.5), m_bounds,
        m_zoomFactor, m_visibleSize);
}

QSizeF GraphCanvasViewport::clamped(const QSizeF& offset) const
{
    const QSizeF content = contentSize();
    const auto axis = [](double value, double contentExtent, double visibleExtent) {
        // std::clamp would return NaN unchanged; infinities also go to the start, not the far end.
        if (!std::isfinite(value))
            return 0.0;
        return std::clamp(value, 0.0, std::max(0.0, contentExtent - visibleExtent));
    };
    return QSizeF(axis(offset.width(), content.width(), m_visibleSize.width()),
                  axis(offset.height(), content.height(), m_visibleSize.height()));
}
