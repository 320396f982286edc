#pragma once

#include "GraphCanvasGeometry.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <vector>

// What part of the graph the canvas shows: the graph bounds (which size the scrollable area),
// the zoom factor, the visible area's size and the content offset (how far the content's
// top-left corner is scrolled up and left of the visible area's, never negative). The canvas
// widget keeps one and mirrors it into its scroll bars.
class GraphCanvasViewport {
public:
    QRectF bounds() const { return m_bounds; }
    double zoomFactor() const { return m_zoomFactor; }
    QSizeF visibleSize() const { return m_visibleSize; }
    QSizeF contentOffset() const { return m_contentOffset; }
    // The scrollable area: the bounds times the zoom factor.
    QSizeF contentSize() const;

    QPointF canvasToGraph(const QPointF& canvasPoint) const;
    QPointF graphToCanvas(const QPointF& graphPoint) const;
    // The graph point under the centre of the visible area.
    QPointF visibleCentre() const;

    // Each setter keeps the offset within [0, content − visible] per axis.
    void setVisibleSize(const QSizeF& size);
    void scrollTo(const QSizeF& offset);
    // Keeps the graph point under the centre of the visible area in place. Factors that are
    // not finite and positive are ignored.
    void setZoomFactor(double zoomFactor);
    // Grows the bounds around the node frames (they never shrink). Growth to the left or
    // upwards moves the offset with it, so what is on screen stays in place.
    void growBounds(const std::vector<QRectF>& frames);
    // Starts again from the initial bounds at rest (a new macro is shown).
    void resetBounds();
    // Scrolls so that the graph point lies at the centre of the visible area, as far as the
    // range allows.
    void centreOn(const QPointF& graphPoint);

private:
    QSizeF clamped(const QSizeF& offset) const;

    QRectF m_bounds = GraphCanvasGeometry::initialBounds();
    double m_zoomFactor = 1.0;
    QSizeF m_visibleSize{0, 0};
    QSizeF m_contentOffset{0, 0};
};
