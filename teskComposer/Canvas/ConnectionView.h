#pragma once

#include "Canvas/ConnectionLineView.h"

#include <QGraphicsObject>
#include <QList>

#include <memory>
#include <optional>
#include <vector>

class EditorController;
class QAction;
class QGraphicsRectItem;
class TKConnection;
class TKPort;
class TKPreferences;

// One connection of the macro being edited: its line (three legs in the rectangular style)
// between the centres of its ports' dots, coloured by the pair state, or an orange box while a dot
// has not reported its frame. Dragging a leg reshapes the route; its menu inserts a splitter,
// deletes the connection and, in debug mode, picks the line out. Route drags and menu edits
// register no undo but count as unsaved edits.
class ConnectionView : public QGraphicsObject {
public:
    // Size of the box shown while a port's frame is missing.
    static constexpr double missingFrameBoxSize = 50;

    ConnectionView(std::shared_ptr<TKConnection> connection, std::shared_ptr<EditorController> editorController,
                   TKPreferences& preferences, QGraphicsItem* parent = nullptr);
    ~ConnectionView() override;

    const std::shared_ptr<TKConnection>& connection() const { return m_connection; }
    // Reads the frames, the line style, the state and the highlight again; legs re-path only when
    // their geometry changed.
    void refresh();

    // The legs drawn (none while a frame is missing).
    const std::vector<ConnectionLineView*>& legs() const { return m_legs; }
    bool showsMissingFrame() const { return m_missingFrameBox != nullptr; }
    QGraphicsRectItem* missingFrameBox() const { return m_missingFrameBox; }
    // The line's start and end points (the centres of its ports' dots), when both are known.
    std::optional<std::pair<QPointF, QPointF>> endPoints() const;

    // The menu's entries, made anew for each menu (none while a frame is missing).
    QList<QAction*> contextMenuActions(QObject* parent);
    void insertSplitter();
    void deleteConnection();
    void toggleHighlight();

    // One step of a route drag at a pointer location in graph coordinates: horizontal on the
    // distance given (xDistance or xDistance2), or vertical on yRatio.
    void performXDragGesture(const QPointF& location, double& distance);
    void performYDragGesture(const QPointF& location, const QPointF& sourcePoint, const QPointF& destinationPoint);
    const std::optional<QPointF>& lastDragLocation() const { return m_lastDragLocation; }

    QRectF boundingRect() const override { return QRectF(); }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

private:
    void legDrag(int part, const CanvasDragValue& value, bool ended);
    void showLegs(int count);
    void showMissingFrame(bool missing);

    std::shared_ptr<TKConnection> m_connection;
    std::shared_ptr<EditorController> m_editorController;
    TKPreferences& m_preferences;
    std::vector<ConnectionLineView*> m_legs;
    QGraphicsRectItem* m_missingFrameBox = nullptr;
    std::optional<QPointF> m_lastDragLocation;
    bool m_routeChanged = false;
};
