#pragma once

#include "Canvas/CanvasDragDispatcher.h"
#include "Canvas/ConnectionDragState.h"

#include "TKSignal.h"

#include <QObject>
#include <QPointer>
#include <QPointF>

#include <array>
#include <functional>
#include <memory>

class ConnectionLineView;
class EditorController;
class GraphView;
class QMenu;
class QWidget;
class TKPort;
class TKPreferences;

// What the canvas does with drags: one drag dispatcher for the canvas and the elements on it;
// the canvas's own gesture draws the rubber band of a connection being dragged, draws and
// applies the selection rectangle and resizes a note, all following the pointer in graph
// coordinates through scrolls and zooms; a click on the empty canvas clears the selection; a
// right click on a connection line opens its menu. Made by the canvas widget, whose viewport's pointer events it watches (and passes on).
class GraphCanvasInteraction : public QObject, public CanvasDragTarget {
    Q_OBJECT

public:
    // Shows a menu at a global position (tests replace it).
    using MenuPresenter = std::function<void(QMenu& menu, const QPoint& globalPosition)>;

    GraphCanvasInteraction(GraphView* canvas, std::shared_ptr<EditorController> editorController,
                           TKPreferences& preferences);
    ~GraphCanvasInteraction() override;

    // The connection being dragged; the port dots write where a drag starts.
    ConnectionDragState& connectionDrag() { return m_connectionDrag; }
    const ConnectionDragState& connectionDrag() const { return m_connectionDrag; }

    // The port whose reported frame holds the graph point (the last one found), or none.
    std::shared_ptr<TKPort> findPort(const QPointF& graphPoint) const;
    // An input port of a sub-patch of the macro being edited whose frame holds the point, or none.
    std::shared_ptr<TKPort> findInputPort(const QPointF& graphPoint) const;
    // Selects the sub-patches whose frames meet the selection rectangle.
    void checkIntersectionsWithSelectionRect();

    // Corners of the selection rectangle in the canvas's visible area ((0, 0): not set).
    QPointF selectionStartPoint() const { return m_selectionStartPoint; }
    QPointF selectionEndPoint() const { return m_selectionEndPoint; }
    bool selectionRectVisible() const;

    // The rubber band's legs (hidden while no connection is dragged).
    std::vector<ConnectionLineView*> rubberBand() const;

    // Shows the menu of the connection line under a point of the visible area; false when there
    // is none (the canvas's menu is then shown).
    bool showConnectionMenu(const QPointF& location, const QPoint& globalPosition);
    void setMenuPresenter(MenuPresenter presenter) { m_menuPresenter = std::move(presenter); }
    // Shows a menu of the canvas or of an element on it.
    void presentMenu(QMenu& menu, const QPoint& globalPosition) { m_menuPresenter(menu, globalPosition); }
    const CanvasDragDispatcher& dispatcher() const { return m_dispatcher; }

    // The canvas's own gesture.
    CanvasDragRole dragRole() const override { return CanvasDragRole::canvas; }
    void dragChanged(const CanvasDragValue& value) override;
    void dragEnded(const CanvasDragValue& value) override;
    // A click on the empty canvas clears the selection.
    void clicked(const CanvasDragValue& value) override;

    // The view scrolled or zoomed: a drag under way follows the pointer, which stayed where it was
    // in the visible area.
    void viewMoved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The topmost element under a point of the visible area (a child before its parent), if it
    // has a drag gesture; none for the canvas.
    CanvasDragTarget* targetAt(const QPointF& location) const;
    QPointF sceneAt(const QPointF& location) const;
    // The line style changed: the connection lines and the rubber band are drawn again.
    void lineStyleChanged();
    void updateRubberBand();
    void updateSelectionOverlay();
    void setActionName(const QString& name);
    // Back to no drag: nothing picked up or resized, then the machine's drag end.
    void endUnfinishedDrag();

    GraphView* m_canvas;
    // The canvas's viewport, whose events are watched (also while the canvas is torn down).
    QPointer<QWidget> m_viewport;
    std::shared_ptr<EditorController> m_editorController;
    TKPreferences& m_preferences;
    CanvasDragDispatcher m_dispatcher{*this};
    ConnectionDragState m_connectionDrag;
    QPointF m_selectionStartPoint{0, 0};
    QPointF m_selectionEndPoint{0, 0};
    QWidget* m_selectionOverlay = nullptr;
    std::array<QPointer<ConnectionLineView>, 2> m_rubberBand;
    MenuPresenter m_menuPresenter;
    TKSignalConnection m_preferencesObserver;
    bool m_followingPointer = false;
};
