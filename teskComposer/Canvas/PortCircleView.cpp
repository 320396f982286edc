/*
 * Draws a port as a filled circle and turns pointer events on it into an inspector, a connection
 * drag or a menu. The dot keeps no pointer to its canvas: it finds the canvas through the scene's
 * views each time, and the editor through the canvas. Scene changes reach it through itemChange(),
 * which keeps its entry in the editor's port frames current; the drag code and the splitter
 * placement read positions from there. For a drag it only fills in the canvas's connection drag
 * state, guided by the controller's state machine.
 */
#include "PortCircleView.h"

#include "Canvas/ConnectionLineState.h"
#include "Canvas/ConnectionView.h"
#include "Canvas/GraphCanvasInteraction.h"
#include "Canvas/GraphView.h"
#include "Canvas/PortActions.h"
#include "Canvas/PortPopoverPanels.h"
#include "Editor/EditorController.h"
#include "Editor/Views/PortValuePopover.h"

#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPort.h"

#include <QAction>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <utility>

PortCircleView::PortCircleView(std::shared_ptr<TKPort> port, double circleWidth, QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , m_port(std::move(port))
    , m_circleWidth(circleWidth)
{
    // Without this flag Qt does not send ItemScenePositionHasChanged, and the frame and the lines
    // would stay behind when the parent node moves.
    setFlag(ItemSendsScenePositionChanges);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setToolTip(QCoreApplication::translate("PortCircleView", "Click on the port for information"));
}

PortCircleView::~PortCircleView()
{
    // Done here because the base class destructors can no longer reach this class's itemChange().
    withdrawFrame();
    if (m_popover)
        m_popover->close();
}

GraphView* PortCircleView::graphView(const QGraphicsItem& item)
{
    const QGraphicsScene* scene = item.scene();
    if (!scene)
        return nullptr;
    // The first view that is a GraphView counts; other kinds of view on the same scene are passed
    // over.
    for (QGraphicsView* view : scene->views()) {
        if (auto* canvas = qobject_cast<GraphView*>(view))
            return canvas;
    }
    return nullptr;
}

std::shared_ptr<EditorController> PortCircleView::editorController(const QGraphicsItem& item)
{
    const GraphView* canvas = graphView(item);
    return canvas ? canvas->editorController() : nullptr;
}

// ---- Frame

void PortCircleView::reportFrame()
{
    GraphView* canvas = graphView(*this);
    if (!canvas || !m_port)
        return;
    // A dot is also invisible when one of its parents is hidden, so hiding the node withdraws the
    // frame too.
    if (!isVisible()) {
        withdrawFrame();
        return;
    }
    EditorController& controller = *canvas->editorController();
    controller.portFrames().set(m_port, sceneBoundingRect());
    // Remembered so that the frame can be withdrawn later, when the dot has left the scene and no
    // longer finds a canvas.
    m_reportedTo = canvas->editorController();
    // The lines at this port follow the dot.
    const std::shared_ptr<TKPatch> patch = m_port->owner();
    const std::shared_ptr<TKPatch> macro = patch ? patch->owner() : nullptr;
    if (!macro)
        return;
    // A connection that has no line item on the canvas is skipped.
    const auto tell = [canvas](const std::shared_ptr<TKConnection>& connection) {
        if (ConnectionView* line = canvas->itemForConnection(connection.get()))
            line->refresh();
    };
    // An input knows its one feeding connection. An output has to be looked up among all of the
    // macro's connections, since several can start at it.
    if (m_port->direction() == TKPortDirection::input) {
        if (const auto upstream = m_port->upstreamConnection())
            tell(upstream);
        return;
    }
    for (const std::shared_ptr<TKConnection>& connection : macro->connections()) {
        if (connection->sourcePort() == m_port)
            tell(connection);
    }
}

void PortCircleView::withdrawFrame()
{
    // Emptying the field first makes a second withdrawal do nothing. The pointer is weak, so a dot
    // does not keep the editor alive, and an editor that is gone needs no clearing.
    const std::shared_ptr<EditorController> controller = std::exchange(m_reportedTo, {}).lock();
    if (controller && m_port)
        controller->portFrames().remove(m_port);
}

QVariant PortCircleView::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // Only a dot on show can be hit: one taken off the canvas or hidden leaves no frame behind.
    if (change == ItemSceneHasChanged && !scene())
        withdrawFrame();
    else if (change == ItemScenePositionHasChanged || change == ItemSceneHasChanged || change == ItemVisibleHasChanged)
        reportFrame();
    return QGraphicsObject::itemChange(change, value);
}

// ---- Drawing

QRectF PortCircleView::boundingRect() const
{
    return QRectF(0, 0, m_circleWidth, m_circleWidth);
}

QPainterPath PortCircleView::shape() const
{
    QPainterPath path;
    // Hits count only inside the circle, not in the corners of its square. At a width of 10, the
    // point (1, 1) lies about 5.7 from the centre and misses the radius of 5.
    path.addEllipse(boundingRect());
    return path;
}

ConnectionLineState PortCircleView::currentState() const
{
    const std::shared_ptr<EditorController> controller = editorController(*this);
    return controller ? portCircleState(m_port, *controller) : ConnectionLineState::notConnected;
}

void PortCircleView::refreshState()
{
    // The drawn state is empty until the first paint and then differs from every state, so an
    // early call asks for a repaint.
    if (m_drawnState != currentState())
        update();
}

void PortCircleView::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // Read once, so that the state remembered for refreshState() is the one whose colour is drawn.
    const ConnectionLineState state = currentState();
    m_drawnState = state;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(connectionLineColor(state));
    painter->drawEllipse(boundingRect());
}

// ---- Click and inspector

void PortCircleView::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Taken, so that the release comes here; the drag itself is the dispatcher's.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void PortCircleView::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Measured in screen coordinates, so the canvas's zoom does not change what counts as a click.
    const QPointF moved = event->screenPos() - event->buttonDownScreenPos(Qt::LeftButton);
    const bool click = !CanvasDragDispatcher::passesThreshold(moved, CanvasDragRole::portDot);
    const std::shared_ptr<EditorController> controller = editorController(*this);
    // A release while the editor is in another state, such as in the middle of a drag, opens
    // nothing. Off a canvas there is no state to ask, and the click counts.
    if (click && (!controller || controller->uiState() == TKUIState::idle))
        showPortInspector();
}

void PortCircleView::showPortInspector()
{
    // The QPointer turns null when the popover is deleted; until then a further click opens no
    // second one.
    if (m_popover)
        return;
    m_popover = openInspector(*this, boundingRect(), m_port);
}

PortValuePopover* PortCircleView::openInspector(const QGraphicsItem& anchor, const QRectF& anchorRect,
                                                const std::shared_ptr<TKPort>& port)
{
    const GraphView* canvas = graphView(anchor);
    // Used as it is only off a canvas, where there is no view to map through: the anchor is then
    // at the mouse pointer.
    QRect globalAnchor(QCursor::pos(), anchorRect.size().toSize());
    if (canvas) {
        // From item to scene to viewport, and then to the screen, so the popover follows the
        // canvas's scroll and zoom.
        const QRect inView = canvas->mapFromScene(anchor.mapToScene(anchorRect)).boundingRect();
        globalAnchor = QRect(canvas->viewport()->mapToGlobal(inView.topLeft()), inView.size());
    }
    auto* popover = new PortValuePopover(PortPopoverPanels::popoverContent(port));
    popover->showBeside(globalAnchor, PortValuePopover::Placement::below);
    return popover;
}

// ---- Drag

void PortCircleView::dragChanged(const CanvasDragValue&)
{
    const std::shared_ptr<EditorController> controller = editorController(*this);
    GraphView* canvas = graphView(*this);
    if (!controller || !canvas || !m_port)
        return;
    // The drag is set up only when the state machine answers with startDraggingConnection. After
    // any other answer the canvas's drag state is left as it is.
    if (controller->uiStateMachine(TKUIEvent::portDragStarted) != TKUIState::startDraggingConnection)
        return;
    ConnectionDragState& drag = canvas->interaction()->connectionDrag();
    // The loose end starts at the dot's centre.
    if (const std::optional<QRectF> frame = controller->portFrames().value(m_port))
        drag.endPoint = frame->center();
    if (m_port->direction() == TKPortDirection::output) {
        drag.startPort = m_port;
    } else if (const std::shared_ptr<TKConnection> upstream = m_port->upstreamConnection()) {
        // Picking up a connected input drags from the output that feeds it. The old connection is
        // only noted as the one to delete; nothing is removed from the graph here.
        drag.startPort = upstream->sourcePort();
        drag.connectionToBeDeleted = upstream;
    } else {
        controller->uiStateMachine(TKUIEvent::portDragRejected);
    }
}

void PortCircleView::dragEnded(const CanvasDragValue&)
{
    // Only the state that waits for the pointer to let go is ended here; in other states this does
    // nothing.
    const std::shared_ptr<EditorController> controller = editorController(*this);
    if (controller && controller->uiState() == TKUIState::awaitingDraggingStopped)
        controller->uiStateMachine(TKUIEvent::dragEnded);
}

// ---- Menu

QList<QAction*> PortCircleView::contextMenuActions(QObject* parent)
{
    const bool input = m_port->direction() == TKPortDirection::input;
    auto* publish = new QAction(input ? tr("Publish Input Port") : tr("Publish Output Port"), parent);
    publish->setEnabled(PortActions::canPublish(*m_port));
    auto* splitter = new QAction(input ? tr("Insert Input Splitter") : tr("Insert Output Splitter"), parent);
    // The actions find the editor when they run: the dot may be gone by then.
    const std::weak_ptr<TKPort> weakPort = m_port;
    const std::weak_ptr<EditorController> weakController = editorController(*this);
    // Wraps an action so that it locks both weak pointers when triggered and does nothing if the
    // port or the editor is gone.
    const auto run = [weakPort, weakController](auto action) {
        return [weakPort, weakController, action] {
            const std::shared_ptr<TKPort> port = weakPort.lock();
            const std::shared_ptr<EditorController> controller = weakController.lock();
            if (port && controller)
                action(*controller, port);
        };
    };
    QObject::connect(publish, &QAction::triggered, publish, run(&PortActions::publish));
    // The lambda drops the returned splitter, which the menu has no use for.
    QObject::connect(splitter, &QAction::triggered, splitter, run([](EditorController& controller, const std::shared_ptr<TKPort>& port) {
        PortActions::insertSplitter(controller, port);
    }));
    return {publish, splitter};
}

void PortCircleView::presentMenu(const QGraphicsItem& item, QMenu& menu, const QPoint& globalPosition)
{
    // Off a canvas, or on one without an interaction, the menu runs directly.
    if (GraphView* canvas = graphView(item); canvas && canvas->interaction())
        canvas->interaction()->presentMenu(menu, globalPosition);
    else
        menu.exec(globalPosition);
}

void PortCircleView::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    GraphView* canvas = graphView(*this);
    // The menu lives on the stack until presentMenu() returns, and the actions go with it as its
    // children.
    QMenu menu(canvas);
    menu.addActions(contextMenuActions(&menu));
    event->accept();
    presentMenu(*this, menu, event->screenPos());
}
