#pragma once

#include "Canvas/CanvasDragDispatcher.h"
#include "Canvas/ConnectionLineState.h"

#include "Editor/Views/PortValuePopover.h"

#include <QGraphicsObject>
#include <QList>
#include <QPointer>

#include <memory>
#include <optional>

class EditorController;
class GraphView;
class QAction;
class TKPort;

// A port's dot: where connections attach. Filled in the colour of the port's line state, it
// carries the tooltip "Click on the port for information"; a click opens the port's inspector
// beside it; a drag starts a connection from an output, or picks up an input's connection (an
// unconnected input rejects the drag); its menu publishes the port or puts a splitter in front of
// an input or behind an output. It writes its frame (graph coordinates) into the editor's port
// frames whenever it is placed or its node moves, and redraws the port's connection lines then;
// taken off the canvas, hidden or deleted, it takes its frame out again.
// Item coordinates: the dot spans (0, 0) to (circleWidth, circleWidth). Main thread.
class PortCircleView : public QGraphicsObject, public CanvasDragTarget {
    Q_OBJECT

public:
    PortCircleView(std::shared_ptr<TKPort> port, double circleWidth, QGraphicsItem* parent = nullptr);
    ~PortCircleView() override;

    const std::shared_ptr<TKPort>& port() const { return m_port; }
    // The canvas the dot is on, and its editor; none off a canvas.
    static GraphView* graphView(const QGraphicsItem& item);
    static std::shared_ptr<EditorController> editorController(const QGraphicsItem& item);

    // Writes the dot's frame into the port frames and redraws the port's connection lines.
    void reportFrame();
    // Takes the frame this dot wrote out of the port frames.
    void withdrawFrame();
    // Repaints the dot when the state of the port's lines changed since it was drawn.
    void refreshState();

    // The menu's entries, made anew for each menu.
    QList<QAction*> contextMenuActions(QObject* parent);
    // Opens the inspector popover beside the dot (the port's inspector, or an empty panel).
    void showPortInspector();
    PortValuePopover* inspectorPopover() const { return m_popover; }
    // Opens the port's inspector beside a rectangle of an item.
    static PortValuePopover* openInspector(const QGraphicsItem& anchor, const QRectF& anchorRect,
                                           const std::shared_ptr<TKPort>& port);
    // Shows a menu through the canvas (tests replace how), or at the position off a canvas.
    static void presentMenu(const QGraphicsItem& item, QMenu& menu, const QPoint& globalPosition);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    CanvasDragRole dragRole() const override { return CanvasDragRole::portDot; }
    void dragChanged(const CanvasDragValue& value) override;
    void dragEnded(const CanvasDragValue& value) override;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    ConnectionLineState currentState() const;

    std::shared_ptr<TKPort> m_port;
    double m_circleWidth;
    QPointer<PortValuePopover> m_popover;
    std::optional<ConnectionLineState> m_drawnState;
    // The editor holding this dot's frame, if any.
    std::weak_ptr<EditorController> m_reportedTo;
};
