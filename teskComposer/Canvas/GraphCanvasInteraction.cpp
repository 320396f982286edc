/*
 * Turns the viewport's pointer events into connection drags, rectangle selection, note resizing
 * and connection menus. The event filter hands each left press, move and left release to the
 * dispatcher with two positions, one in the visible area and one in graph coordinates. In the
 * canvas's own gesture, the editor controller's state machine decides what a drag means:
 * dragChanged sends it an event and acts on the state it returns, while dragEnded reads the state,
 * finishes the work and then reports the end. The connection drag and the two selection corners
 * live here between those calls and must be cleared before the next drag.
 */
#include "GraphCanvasInteraction.h"

#include "App/TKPreferences.h"
#include "Canvas/ConnectionLineView.h"
#include "Canvas/ConnectionView.h"
#include "Editor/EditorColors.h"
#include "Editor/EditorController.h"
#include "Canvas/GraphView.h"

#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "Patches/Editor/TKPatchNote.h"

#include <QContextMenuEvent>
#include <QGraphicsScene>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWidget>

namespace {

// Rectangles that touch meet.
bool meets(const QRectF& a, const QRectF& b)
{
    // The comparisons include equality, unlike QRectF::intersects, so a frame ending at x = 100
    // meets a selection starting at 100, and a selection with no width or height can still hit.
    // Both rectangles need ordered edges.
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

// Paints the selection rectangle over the canvas, in the visible area's pixels whatever the
// zoom; the pointer passes through it.
class SelectionRectOverlay : public QWidget {
public:
    explicit SelectionRectOverlay(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // With no background fill, the canvas underneath stays visible around the dashed outline.
        setAttribute(Qt::WA_NoSystemBackground);
        // Hidden explicitly, because a child widget otherwise appears together with its parent.
        hide();
    }
    void setRect(const QRectF& rect)
    {
        // The rectangle is in viewport coordinates, which equal the overlay's own because it is
        // laid over the viewport from its top-left corner.
        m_rect = rect;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(EditorColors::patchSelectionColor(), 2, Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        pen.setDashPattern({1.5, 1.5}); // 3 on, 3 off at width 2
        pen.setDashOffset(0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_rect);
    }

private:
    QRectF m_rect;
};

} // namespace

GraphCanvasInteraction::GraphCanvasInteraction(GraphView* canvas, std::shared_ptr<EditorController> editorController,
                                               TKPreferences& preferences)
    : QObject(canvas)
    , m_canvas(canvas)
    , m_viewport(canvas->viewport())
    , m_editorController(std::move(editorController))
    , m_preferences(preferences)
{
    // exec returns once the menu has closed, which suits showConnectionMenu, whose menu lives on
    // the stack. A replacement presenter must likewise be done with the menu before it returns.
    m_menuPresenter = [](QMenu& menu, const QPoint& globalPosition) { menu.exec(globalPosition); };
    m_selectionOverlay = new SelectionRectOverlay(m_viewport);
    m_selectionOverlay->resize(m_viewport->size());
    m_viewport->installEventFilter(this);
    m_preferencesObserver = m_preferences.objectWillChange.connect([this] { lineStyleChanged(); });
    // Each bar reports on its own, so a diagonal scroll can call viewMoved twice, the first time
    // with one axis moved.
    for (QScrollBar* bar : {canvas->horizontalScrollBar(), canvas->verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, &GraphCanvasInteraction::viewMoved);
}

GraphCanvasInteraction::~GraphCanvasInteraction() = default;

// ---- Hit tests

std::shared_ptr<TKPort> GraphCanvasInteraction::findPort(const QPointF& graphPoint) const
{
    std::shared_ptr<TKPort> found;
    // The walk does not stop at a match, so a later frame over the same point replaces an earlier
    // one. It covers whatever frames are recorded, not just those of the current macro.
    m_editorController->portFrames().forEach([&](const std::shared_ptr<TKPort>& port, const QRectF& frame) {
        if (frame.contains(graphPoint))
            found = port;
    });
    return found;
}

std::shared_ptr<TKPort> GraphCanvasInteraction::findInputPort(const QPointF& graphPoint) const
{
    // Only the frames of inputs on show: a frame another macro left behind cannot cover one.
    std::shared_ptr<TKPort> found;
    for (const std::shared_ptr<TKPatch>& patch : m_editorController->currentPatch()->subnodes()) {
        for (const std::shared_ptr<TKPort>& port : patch->inputPorts()) {
            // A port with no recorded frame is skipped. Where input frames overlap, the last one
            // in patch and port order wins.
            const std::optional<QRectF> frame = m_editorController->portFrames().value(port);
            if (frame && frame->contains(graphPoint))
                found = port;
        }
    }
    return found;
}

void GraphCanvasInteraction::checkIntersectionsWithSelectionRect()
{
    // The corners are kept in visible-area pixels and converted here with the view's present
    // scroll and zoom, so the selection matches the rectangle as drawn at release.
    const QPointF a = m_canvas->convertScreenToGraph(m_selectionStartPoint);
    const QPointF b = m_canvas->convertScreenToGraph(m_selectionEndPoint);
    const QRectF rect = QRectF(a, b).normalized();
    const std::shared_ptr<TKPatch> macro = m_editorController->currentPatch();
    // Hits are gathered as ids first, so the walk over the subnodes has finished before the
    // undoable selection calls begin.
    QStringList hits;
    for (const std::shared_ptr<TKPatch>& patch : macro->subnodes()) {
        const std::optional<QRectF> frame = m_editorController->nodeFrames().value(patch);
        if (frame && meets(*frame, rect))
            hits << patch->id();
    }
    // Clearing first makes the rectangle replace the selection instead of adding to it; a
    // rectangle that meets nothing leaves it empty.
    m_editorController->undoable_clearSelection();
    for (const QString& id : hits)
        m_editorController->undoable_addPatchToSelectionByID(id);
}

bool GraphCanvasInteraction::selectionRectVisible() const
{
    // (0, 0) stands for an unset corner. When a drag has set just its start, the end is still (0,
    // 0), so nothing is drawn until a further change supplies it.
    return m_selectionStartPoint != QPointF(0, 0) && m_selectionEndPoint != QPointF(0, 0) &&
           m_editorController->uiState() == TKUIState::draggingSelectionRect;
}

CanvasDragTarget* GraphCanvasInteraction::targetAt(const QPointF& location) const
{
    const QList<QGraphicsItem*> items =
        m_canvas->scene()->items(sceneAt(location), Qt::IntersectsItemShape, Qt::DescendingOrder, m_canvas->transform());
    // Items come topmost first. Those that are hidden or take no mouse buttons are looked through;
    // the first remaining one settles the answer.
    for (QGraphicsItem* item : items) {
        if (!item->isVisible() || item->acceptedMouseButtons() == Qt::NoButton)
            continue;
        // Climbing from the item to its ancestors lets a plain child act for the element it
        // belongs to, and the nearest ancestor with a gesture wins.
        for (QGraphicsItem* element = item; element; element = element->parentItem()) {
            if (auto* target = dynamic_cast<CanvasDragTarget*>(element))
                return target;
        }
        // This item covers what lies beneath it, so lower items are not tried and the press falls
        // to the canvas.
        return nullptr;
    }
    return nullptr;
}

QPointF GraphCanvasInteraction::sceneAt(const QPointF& location) const
{
    return m_canvas->convertScreenToGraph(location);
}

// ---- Pointer events

bool GraphCanvasInteraction::eventFilter(QObject* watched, QEvent* event)
{
    // The guarded pointer becomes null once the viewport is destroyed, so events arriving during
    // teardown are ignored here.
    if (watched != m_viewport.data())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            m_dispatcher.press(mouse->position(), sceneAt(mouse->position()), targetAt(mouse->position()));
        break;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // No button check here: Qt reports NoButton as the button of a move event, so a test like
        // the one for presses would drop them.
        m_dispatcher.move(mouse->position(), sceneAt(mouse->position()));
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            m_dispatcher.release(mouse->position(), sceneAt(mouse->position()));
        break;
    }
    case QEvent::ContextMenu: {
        const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // The one case that can consume the event. False lets it travel on to the canvas; the
        // mouse cases always pass theirs on, so the view still handles them.
        return showConnectionMenu(menuEvent->pos(), menuEvent->globalPos());
    }
    case QEvent::Resize:
        m_selectionOverlay->resize(m_viewport->size());
        break;
    default:
        break;
    }
    return false;
}

bool GraphCanvasInteraction::showConnectionMenu(const QPointF& location, const QPoint& globalPosition)
{
    auto* leg = dynamic_cast<ConnectionLineView*>(targetAt(location));
    // The leg must sit inside a ConnectionView. Rubber band legs are added to the scene without a
    // parent, so they yield null here and offer no menu.
    auto* view = leg ? dynamic_cast<ConnectionView*>(leg->parentItem()) : nullptr;
    if (!view)
        return false;
    QMenu menu(m_canvas);
    const QList<QAction*> actions = view->contextMenuActions(&menu);
    if (actions.isEmpty())
        return false;
    menu.addActions(actions);
    m_menuPresenter(menu, globalPosition);
    return true;
}

// ---- The canvas's gesture

void GraphCanvasInteraction::setActionName(const QString& name)
{
    // Callers set the name before making the change. Without an undo manager the name is dropped
    // and the caller carries on.
    if (UndoManager* undo = m_editorController->undoManager())
        undo->setActionName(name);
}

void GraphCanvasInteraction::dragChanged(const CanvasDragValue& value)
{
    EditorController& controller = *m_editorController;
    ConnectionDragState& drag = m_connectionDrag;
    // A drag that an element under the press did not claim (or that outlived it, as a node
    // deleted while held) draws no selection rectangle: that is for drags on the empty canvas.
    if (m_dispatcher.owner() != this && controller.uiState() == TKUIState::awaitingEvents)
        return;
    // Runs before the state machine is told of the change, while the start state can still be
    // seen. The line then begins at the centre of the port's frame rather than where the press
    // fell; a port without a frame keeps the point already stored.
    if (controller.uiState() == TKUIState::startDraggingConnection && drag.startPort) {
        if (const std::optional<QRectF> frame = controller.portFrames().value(drag.startPort))
            drag.startPoint = frame->center();
    }
    // In graph units from where the press was, whatever scrolled or zoomed since.
    const QPointF moved = value.scenePoint - value.startScenePoint;
    // Measured from the press each time, not added up from step to step, so a missed or repeated
    // move causes no drift.
    const QSizeF translation(moved.x(), moved.y());
    switch (controller.uiStateMachine(TKUIEvent::canvasDragChanged)) {
    case TKUIState::draggingConnection: {
        // The exchange empties the field, so a connection picked up from its port is deleted on
        // the first dragging change and not again on later ones.
        if (const std::shared_ptr<TKConnection> pickedUp = std::exchange(drag.connectionToBeDeleted, nullptr)) {
            //: Undo name when removing a connection between two patches in the composition editor view.
            setActionName(tr("Remove Connection"));
            controller.undoable_deleteConnection(pickedUp);
        }
        drag.visible = true;
        const std::shared_ptr<TKPort> target = findInputPort(drag.looseEnd());
        const ConnectionLineState state = connectionLineState(drag.startPort, target, controller);
        // A plain notConnected becomes dragged, giving the band its own state; other results pass
        // through unchanged.
        drag.state = state == ConnectionLineState::notConnected ? ConnectionLineState::dragged : state;
        drag.endPointOffset = translation;
        updateRubberBand();
        break;
    }
    case TKUIState::adjustingNote: {
        const auto note = std::dynamic_pointer_cast<TKPatchNote>(controller.currentPatchResizing());
        if (!note)
            break;
        QSizeF offset = translation;
        // Keeps the note at least 100 wide and 40 high by limiting the offset. A note 150 wide
        // dragged by -80 would end at 70, so the offset becomes 100 - 150 = -50. The note itself
        // is untouched until the drag ends.
        if (note->width() + offset.width() < 100)
            offset.setWidth(100 - note->width());
        if (note->height() + offset.height() < 40)
            offset.setHeight(40 - note->height());
        controller.setNotePatchResizingOffset(offset);
        break;
    }
    case TKUIState::startDraggingSelectionRect:
        m_selectionStartPoint = value.location;
        updateSelectionOverlay();
        break;
    case TKUIState::draggingSelectionRect:
        m_selectionEndPoint = value.location;
        updateSelectionOverlay();
        break;
    default:
        break;
    }
}

void GraphCanvasInteraction::dragEnded(const CanvasDragValue&)
{
    EditorController& controller = *m_editorController;
    ConnectionDragState& drag = m_connectionDrag;
    // The state is read without sending an event, since the end event would move the machine on
    // before the branch is chosen.
    switch (controller.uiState()) {
    case TKUIState::draggingConnection:
        if (drag.startPort) {
            if (const std::shared_ptr<TKPort> target = findInputPort(drag.looseEnd())) {
                //: Undo name when added a connection between two patches in the composition editor view.
                setActionName(tr("Add Connection"));
                controller.undoable_addConnection(drag.startPort, target);
            }
        }
        // Cleared after the drop has used the start port and loose end, and before the band is
        // redrawn from the same data.
        drag.clear();
        updateRubberBand();
        controller.uiStateMachine(TKUIEvent::dragEnded);
        break;
    case TKUIState::draggingSelectionRect:
        checkIntersectionsWithSelectionRect();
        // The corners are reset after the hit test has read them and before the overlay update,
        // which then finds them unset and hides the overlay.
        m_selectionStartPoint = m_selectionEndPoint = QPointF(0, 0);
        controller.uiStateMachine(TKUIEvent::dragEnded);
        updateSelectionOverlay();
        break;
    case TKUIState::adjustingNote:
        if (const auto note = std::dynamic_pointer_cast<TKPatchNote>(controller.currentPatchResizing())) {
            const QSizeF offset = controller.notePatchResizingOffset();
            {
                // The inner block holds the graph lock while size and position change together,
                // and releases it before the controller is notified.
                const auto lock = controller.lockGraph();
                note->setWidth(note->width() + offset.width());
                note->setHeight(note->height() + offset.height());
                // The position moves by half the growth: 40 wider shifts it 20 to the right, which
                // keeps the top-left corner still for a note laid out around its centre.
                note->setPosition(note->position() + QPointF(offset.width() * 0.5, offset.height() * 0.5));
            }
            controller.noteEditWithoutUndo();
        }
        // Must follow the code above, because it zeroes the offset and drops the note that were
        // just read.
        endUnfinishedDrag();
        break;
    case TKUIState::awaitingEvents:
    case TKUIState::startDraggingConnection:
    case TKUIState::startAdjustingNote:
        // Claimed but never dragged: nothing of it may carry over into the next drag.
        endUnfinishedDrag();
        break;
    default:
        break;
    }
}

void GraphCanvasInteraction::clicked(const CanvasDragValue& value)
{
    // itemAt also finds items that take no mouse buttons, which targetAt looks through, so a click
    // on one of those keeps the selection.
    if (m_canvas->itemAt(value.startLocation.toPoint()))
        return;
    m_editorController->undoable_clearSelection();
}

void GraphCanvasInteraction::viewMoved()
{
    // Moving a node may grow the bounds and scroll again: one follow at a time.
    if (!m_dispatcher.isPressed() || m_followingPointer)
        return;
    const QScopedValueRollback following(m_followingPointer, true);
    const QPointF location = m_dispatcher.value().location;
    // Replays the last pointer location with a fresh graph point. At zoom 1, scrolling 50 to the
    // right under a still pointer adds 50 to the drag's translation.
    m_dispatcher.move(location, sceneAt(location));
}

void GraphCanvasInteraction::endUnfinishedDrag()
{
    EditorController& controller = *m_editorController;
    m_connectionDrag.clear();
    updateRubberBand();
    controller.setNotePatchResizingOffset(QSizeF(0, 0));
    controller.setCurrentPatchResizing(nullptr);
    // Sent last, so the machine leaves the drag state with the band, note offset and resized patch
    // already reset.
    controller.uiStateMachine(TKUIEvent::dragEnded);
}

// ---- Connection views and the rubber band

void GraphCanvasInteraction::lineStyleChanged()
{
    for (const std::shared_ptr<TKConnection>& connection : m_editorController->currentPatch()->connections()) {
        // A connection that has no view on the canvas is passed over.
        if (ConnectionView* view = m_canvas->itemForConnection(connection.get()))
            view->refresh();
    }
    updateRubberBand();
}

std::vector<ConnectionLineView*> GraphCanvasInteraction::rubberBand() const
{
    std::vector<ConnectionLineView*> legs;
    for (const QPointer<ConnectionLineView>& leg : m_rubberBand) {
        // Legs are created on first use and hidden afterwards rather than deleted, so an entry may
        // be null or merely out of sight.
        if (leg && leg->isVisible())
            legs.push_back(leg.data());
    }
    return legs;
}

void GraphCanvasInteraction::updateRubberBand()
{
    const ConnectionDragState& drag = m_connectionDrag;
    // The band is drawn in the style the lines are drawn in: two legs in the rectangular one.
    const TKPreferences::LineStyle style = m_preferences.lineStyle();
    const size_t legCount = !drag.visible ? 0 : style == TKPreferences::LineStyle::rectangular ? 2 : 1;
    for (size_t part = 0; part < m_rubberBand.size(); ++part) {
        QPointer<ConnectionLineView>& leg = m_rubberBand[part];
        // Covers both the end of a drag and a change of style during one: going from rectangular
        // to another style hides the second leg and keeps the first.
        if (part >= legCount) {
            if (leg)
                leg->hide();
            continue;
        }
        // Null before first use and again if the scene has deleted the leg, since the scene owns
        // items added to it; a new one is then made.
        if (!leg) {
            leg = new ConnectionLineView;
            leg->setZValue(GraphView::rubberBandLayer);
            m_canvas->scene()->addItem(leg);
        }
        // Both legs receive the same two end points, and the part index tells them apart.
        leg->setLine(ConnectionLineView::Line{style, drag.startPoint, drag.looseEnd(), drag.state, ConnectionRoute{},
                                              static_cast<int>(part), ConnectionLineGeometry::circleWidth});
        leg->setHighlighted(m_editorController->debugHighlightForConnection(drag.startPoint, drag.looseEnd()));
        leg->show();
    }
}

void GraphCanvasInteraction::updateSelectionOverlay()
{
    // The cast relies on the constructor, which creates the overlay as this type.
    auto* overlay = static_cast<SelectionRectOverlay*>(m_selectionOverlay);
    if (!selectionRectVisible()) {
        overlay->hide();
        return;
    }
    // Scrolling the viewport moves its children: keep the overlay over all of it.
    overlay->setGeometry(m_viewport->rect());
    // Dragging up or to the left puts the end before the start, so the corners are ordered before
    // drawing.
    overlay->setRect(QRectF(m_selectionStartPoint, m_selectionEndPoint).normalized());
    overlay->raise();
    overlay->show();
}
