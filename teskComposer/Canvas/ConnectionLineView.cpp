/*
 * Caches the stroke path, hit shape and pen of one line and paints from those caches. setLine
 * compares the incoming line with the stored one and rebuilds only what differs. boundingRect and
 * shape both answer from the hit shape, so that shape may change only after prepareGeometryChange.
 * Both drag callbacks go through the one handler, whose flag tells a move from the end.
 */
#include "ConnectionLineView.h"

#include <QPainter>

ConnectionLineView::ConnectionLineView(QGraphicsItem* parent) : QGraphicsObject(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    // setLine renews the pen only when the state changes, so the default state needs its pen from
    // the start.
    m_pen = ConnectionLineGeometry::pen(m_line.state);
}

void ConnectionLineView::setLine(const Line& line)
{
    // m_hasLine makes the first call build a path even when the line equals the default one.
    const bool geometryChanged = line.style != m_line.style || line.startPoint != m_line.startPoint ||
                                 line.endPoint != m_line.endPoint || line.route != m_line.route || line.part != m_line.part ||
                                 line.circleWidth != m_line.circleWidth || !m_hasLine;
    const bool stateChanged = line.state != m_line.state;
    if (!geometryChanged && !stateChanged)
        return;
    m_line = line;
    m_hasLine = true;
    if (stateChanged)
        m_pen = ConnectionLineGeometry::pen(line.state);
    if (geometryChanged) {
        // The scene has to hear of this before m_hitShape changes, because boundingRect is derived
        // from it.
        prepareGeometryChange();
        m_path = ConnectionLineGeometry::path(line.style, line.startPoint, line.endPoint, line.route, line.part,
                                              line.circleWidth);
        m_hitShape = ConnectionLineGeometry::hitShape(m_path);
    }
    update();
}

void ConnectionLineView::setHighlighted(bool highlighted)
{
    setOpacity(highlighted ? 1.0 : ConnectionLineGeometry::dimmedOpacity);
}

void ConnectionLineView::setDragHandler(DragHandler handler)
{
    m_dragHandler = std::move(handler);
    // An empty std::function tests false, so passing one turns the pointer off again.
    setAcceptedMouseButtons(m_dragHandler ? Qt::LeftButton | Qt::RightButton : Qt::NoButton);
}

QRectF ConnectionLineView::boundingRect() const
{
    return m_hitShape.boundingRect();
}

void ConnectionLineView::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (m_path.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    // The pen's colour is looked up again, so a change of appearance shows at the next repaint.
    QPen pen = m_pen;
    pen.setColor(connectionLineColor(m_line.state));
    painter->strokePath(m_path, pen);
}

void ConnectionLineView::dragChanged(const CanvasDragValue& value)
{
    if (m_dragHandler)
        m_dragHandler(value, false);
}

void ConnectionLineView::dragEnded(const CanvasDragValue& value)
{
    if (m_dragHandler)
        m_dragHandler(value, true);
}
