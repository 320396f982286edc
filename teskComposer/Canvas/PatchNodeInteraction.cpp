/*
 * Turns mouse and menu events on a patch node into commands on the editor controller. A press only
 * resets two flags; the release then decides whether it was a click, unless a drag or a double
 * click has claimed it. Drags go through the controller's state machine and keep a shared offset
 * for the whole selection, which is written to the patches only at the end. Several commands can
 * remove the node and this object with it, so the code guards what it touches after them.
 */
#include "PatchNodeInteraction.h"

#include "Canvas/EditableLabel.h"
#include "Canvas/GraphCanvasInteraction.h"
#include "Canvas/GraphNodeItem.h"
#include "Canvas/GraphView.h"
#include "Editor/EditorController.h"

#include "TKPatch.h"
#include "TKPort.h"

#include <QAction>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPointer>

#include <utility>

namespace {

QString menuText(const char* text)
{
    return QCoreApplication::translate("PatchNodeInteraction", text);
}

} // namespace

PatchNodeInteraction::PatchNodeInteraction(GraphNodeItem& node, std::shared_ptr<EditorController> editorController)
    : m_node(node)
    , m_editorController(std::move(editorController))
{
}

bool PatchNodeInteraction::hasSubnodes() const
{
    const std::shared_ptr<TKPatch> patch = m_node.patch();
    return patch && (!patch->subnodes().empty() || patch->canHaveSubpatches());
}

GraphView* PatchNodeInteraction::canvas() const
{
    const QGraphicsScene* scene = m_node.scene();
    // Null while the node is in no scene, the scene has no view, or its first view is not a
    // GraphView; callers check for this.
    return scene && !scene->views().isEmpty() ? qobject_cast<GraphView*>(scene->views().front()) : nullptr;
}

// ---- Drag

void PatchNodeInteraction::dragChanged(const CanvasDragValue& value)
{
    // Set before any early return, so the release after a refused or ended drag is not taken for a
    // click.
    m_dragged = true;
    EditorController& controller = *m_editorController;
    const std::shared_ptr<TKPatch> patch = m_node.patch();
    // Deleted or cut while the button was held: the drag ends here, and the canvas drops the node
    // once this event has returned.
    const std::shared_ptr<TKPatch> macro = controller.currentPatch();
    // The lookup must return this very object: a different patch under the same id also ends the
    // drag.
    if (!patch || !macro || macro->subnodeForId(patch->id()) != patch) {
        endDragOfRemovedNode();
        return;
    }
    // The event is sent on every move, not just the first. Any other state in reply means the move
    // is ignored.
    if (controller.uiStateMachine(TKUIEvent::patchDragStarted) != TKUIState::draggingPatch)
        return;
    // The offset applies to the selection, so an unselected node must be selected before it can
    // move.
    if (!controller.isSelected(patch)) {
        controller.undoable_selectPatchExclusively(patch);
        // The canvas waits for the drop while patches are dragged: the nodes that lost the
        // selection are drawn without it now. That may remove nodes, this one among them.
        const std::weak_ptr<const bool> alive = aliveToken();
        if (GraphView* view = canvas())
            view->syncItems();
        // After expiry this object no longer exists, so not even m_node may be read.
        if (alive.expired())
            return;
    }
    // In graph units, so the node stays under the pointer at any zoom.
    const QPointF moved = value.scenePoint - value.startScenePoint;
    // The offset is the whole distance from the start, not a step since the last move: from x 100
    // to 130 it is 30, however many events came between.
    controller.setDraggingSelectionOffset(QSizeF(moved.x(), moved.y()));
    triggerPortUpdates();
    placeSelectedNodes();
}

void PatchNodeInteraction::endDragOfRemovedNode()
{
    EditorController& controller = *m_editorController;
    // More moves can arrive after the drag was ended here; the state check makes them do nothing.
    if (controller.uiState() != TKUIState::draggingPatch)
        return;
    // Nothing is moved: the patches that were dragged are gone or no longer all there.
    controller.setDraggingSelectionOffset(QSizeF(0, 0));
    controller.uiStateMachine(TKUIEvent::dragEnded);
    Q_EMIT controller.objectWillChange();
}

void PatchNodeInteraction::dragEnded(const CanvasDragValue&)
{
    EditorController& controller = *m_editorController;
    if (controller.uiState() != TKUIState::draggingPatch)
        return;
    // The offset is read before it is cleared, or the move would be by zero. The nodes are placed
    // last, when the patches have their new positions and no offset is added on top.
    controller.moveSelection(controller.draggingSelectionOffset());
    controller.setDraggingSelectionOffset(QSizeF(0, 0));
    triggerPortUpdates();
    controller.uiStateMachine(TKUIEvent::dragEnded);
    placeSelectedNodes();
    if (GraphView* view = canvas())
        view->updateGraphDimensionsInNextRunLoopCycle();
}

void PatchNodeInteraction::placeSelectedNodes()
{
    const GraphView* view = canvas();
    if (!view)
        return;
    const std::shared_ptr<TKPatch> macro = m_editorController->currentPatch();
    for (const std::shared_ptr<TKPatch>& patch : m_editorController->selectedPatches()) {
        // The selection may hold patches of another owner, which this canvas has no business
        // placing.
        if (patch->owner() != macro)
            continue;
        if (auto* item = dynamic_cast<GraphNodeItem*>(view->itemForPatch(patch.get())))
            item->refresh();
    }
}

void PatchNodeInteraction::triggerPortUpdates()
{
    const std::shared_ptr<TKPatch> patch = m_node.patch();
    if (!patch)
        return;
    // The ports are notified although nothing in them changed, so that whatever listens to their
    // uiTrigger can follow the moving node.
    for (const auto& port : patch->inputPorts())
        port->notifyChanged(TKPortProperty::uiTrigger);
    for (const auto& port : patch->outputPorts())
        port->notifyChanged(TKPortProperty::uiTrigger);
}

// ---- Clicks

void PatchNodeInteraction::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // A press on an element inside the node (a port's dot, a grip) is that element's.
    const GraphView* view = canvas();
    if (event->button() != Qt::LeftButton || !view || view->interaction()->dispatcher().owner() != &m_node) {
        event->ignore();
        return;
    }
    // Taken, so the release and a double click come here too.
    event->accept();
    m_dragged = false;
    m_doubleClicked = false;
}

void PatchNodeInteraction::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    // Qt sends press, release, double click, release. The first release therefore acts as a click,
    // and the flag makes the second one do nothing. The exchange clears the flag as it reads it,
    // so it swallows one release only.
    if (event->button() != Qt::LeftButton || m_dragged || std::exchange(m_doubleClicked, false))
        return;
    if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))
        toggleSelection();
    else
        click();
}

void PatchNodeInteraction::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // The double click event arrives in place of a second press, so the drag flag has to be reset
    // here as well.
    m_dragged = false;
    m_doubleClicked = true;
    doubleClick(event->pos());
}

void PatchNodeInteraction::click()
{
    if (const std::shared_ptr<TKPatch> patch = m_node.patch())
        m_editorController->undoable_selectPatchExclusively(patch);
}

void PatchNodeInteraction::toggleSelection()
{
    const std::shared_ptr<TKPatch> patch = m_node.patch();
    if (!patch)
        return;
    EditorController& controller = *m_editorController;
    // Emitted before the selection changes, as the signal's name says, so listeners hear of it
    // while the old state still stands.
    Q_EMIT controller.objectWillChange();
    if (controller.isSelected(patch))
        controller.undoable_removePatchFromSelectionByID(patch->id());
    else
        controller.undoable_addPatchToSelectionByID(patch->id());
}

void PatchNodeInteraction::doubleClick(std::optional<QPointF> position)
{
    // The canvas shows the inside on its next turn, when this item is gone.
    if (hasSubnodes()) {
        m_editorController->enterPatch(m_node.patch());
        return;
    }
    EditableLabel* label = m_node.nameLabel();
    // A container is entered wherever it is hit, but a name is edited only when the click lands on
    // the visible label. Without a position nothing can be hit, so no edit starts.
    if (position && label && label->isVisible() && label->contains(label->mapFromParent(*position)))
        label->beginEdit();
}

// ---- Menus

void PatchNodeInteraction::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    GraphView* view = canvas();
    if (!view) {
        event->ignore();
        return;
    }
    event->accept();
    const bool onBadge = !m_node.layout().badge.isEmpty() && m_node.layout().badge.contains(event->pos());
    // The menu lives on the stack and is the parent of its actions, so they go away with it when
    // this method returns.
    QMenu menu(view);
    const QList<QAction*> actions = onBadge ? executionOrderMenuActions(&menu) : contextMenuActions(&menu);
    if (actions.isEmpty())
        return;
    menu.addActions(actions);
    // The menu's own event loop may remove this node (and this object): nothing is read after.
    view->interaction()->presentMenu(menu, event->screenPos());
}

QList<QAction*> PatchNodeInteraction::contextMenuActions(QObject* parent)
{
    const std::shared_ptr<TKPatch> patch = m_node.patch();
    if (!patch)
        return {};
    // The commands work on the selection, not on this patch. An unselected patch becomes the only
    // selected one first, while a patch that is already selected leaves a selection of several
    // intact.
    if (!m_editorController->isSelected(patch))
        m_editorController->undoable_selectPatchExclusively(patch);
    QList<QAction*> actions;
    // The actions hold the controller, not the node, which an action may remove.
    const auto add = [&](const QString& title, void (EditorController::*command)()) {
        auto* action = new QAction(title, parent);
        QObject::connect(action, &QAction::triggered, action,
                         [controller = std::weak_ptr<EditorController>(m_editorController), command] {
                             if (const auto alive = controller.lock())
                                 (alive.get()->*command)();
                         });
        actions.append(action);
    };
    add(menuText("Delete"), &EditorController::deleteSelection);
    add(menuText("Duplicate"), &EditorController::duplicateSelection);
    add(menuText("Copy"), &EditorController::copySelection);
    return actions;
}

QList<QAction*> PatchNodeInteraction::executionOrderMenuActions(QObject* parent)
{
    const std::shared_ptr<TKPatch> patch = m_node.patch();
    const std::shared_ptr<TKPatch> owner = patch ? patch->owner() : nullptr;
    // No badge text or no owner means there is no order to choose, and the empty list keeps the
    // menu from opening.
    if (!owner || GraphNodeItem::badgeText(*patch).isEmpty())
        return {};
    QList<QAction*> actions;
    for (int64_t k = 1; k <= owner->executionOrderMax(); ++k) {
        auto* action = new QAction(QString::number(k), parent);
        // The patch is held weakly too: an action triggered after the patch or the controller is
        // gone does nothing.
        QObject::connect(action, &QAction::triggered, action,
                         [controller = std::weak_ptr<EditorController>(m_editorController),
                          weakPatch = std::weak_ptr<TKPatch>(patch), k] {
                             const auto alive = controller.lock();
                             const auto chosen = weakPatch.lock();
                             if (alive && chosen)
                                 moveToExecutionOrder(*alive, chosen, k);
                         });
        actions.append(action);
    }
    return actions;
}

void PatchNodeInteraction::chooseExecutionOrder(int64_t k)
{
    if (const std::shared_ptr<TKPatch> patch = m_node.patch())
        moveToExecutionOrder(*m_editorController, patch, k);
}

void PatchNodeInteraction::moveToExecutionOrder(EditorController& controller, const std::shared_ptr<TKPatch>& patch, int64_t k)
{
    {
        // The inner block releases the graph lock before noteEditWithoutUndo runs. The owner is
        // looked up again under the lock, since the patch may have left its macro after the menu
        // was built; in that case no edit is noted.
        const auto lock = controller.lockGraph();
        const std::shared_ptr<TKPatch> owner = patch->owner();
        if (!owner)
            return;
        // Consumers come first among the sub-patches: the k-th consumer stands at k - 1.
        owner->moveSubnode(patch, k - 1);
    }
    controller.noteEditWithoutUndo();
}
