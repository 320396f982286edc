#pragma once

#include "App/TKPreferences.h"
#include "Canvas/CanvasDragDispatcher.h"
#include "Canvas/ConnectionLineGeometry.h"
#include "Canvas/ConnectionLineState.h"

#include <QGraphicsObject>
#include <QPainterPath>

#include <functional>

// Strokes one connection path (a whole line, or one leg of a backward rectangular route) in the
// colour of its state. The pointer hits its stroke only. A leg of a connection hands its drags
// to the connection; the rubber band takes no pointer at all.
class ConnectionLineView : public QGraphicsObject, public CanvasDragTarget {
public:
    struct Line {
        TKPreferences::LineStyle style = TKPreferences::LineStyle::curves;
        QPointF startPoint;
        QPointF endPoint;
        ConnectionLineState state = ConnectionLineState::notConnected;
        ConnectionRoute route;
        int part = 0;
        double circleWidth = ConnectionLineGeometry::circleWidth;

        bool operator==(const Line&) const = default;
    };
    using DragHandler = std::function<void(const CanvasDragValue& value, bool ended)>;

    explicit ConnectionLineView(QGraphicsItem* parent = nullptr);

    // Re-paths only when the line's geometry changed.
    void setLine(const Line& line);
    const Line& line() const { return m_line; }
    const QPainterPath& path() const { return m_path; }
    // Full opacity, or dimmed while other lines are picked out.
    void setHighlighted(bool highlighted);
    // Without a handler the line takes no pointer.
    void setDragHandler(DragHandler handler);

    QRectF boundingRect() const override;
    QPainterPath shape() const override { return m_hitShape; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    CanvasDragRole dragRole() const override { return CanvasDragRole::connectionLine; }
    void dragChanged(const CanvasDragValue& value) override;
    void dragEnded(const CanvasDragValue& value) override;

private:
    Line m_line;
    bool m_hasLine = false;
    QPainterPath m_path;
    QPainterPath m_hitShape;
    QPen m_pen;
    DragHandler m_dragHandler;
};
