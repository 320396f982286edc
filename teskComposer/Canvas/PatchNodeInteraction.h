#pragma once

#include "Canvas/CanvasDragDispatcher.h"

#include <QList>
#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <memory>
#include <optional>

class EditorController;
class GraphNodeItem;
class GraphView;
class QAction;
class QGraphicsSceneContextMenuEvent;
class QGraphicsSceneMouseEvent;
class QObject;
class TKPatch;

// What the pointer does on a patch node: dragging moves the selection (drawn shifted by the
// controller's drag offset until the release commits one undoable move), a click selects the
// node alone, Ctrl- or Shift-click toggles it (on the name as anywhere on the node), a double
// click enters a container and renames any other node on its name, the menu
// deletes, duplicates or copies, and the execution-order badge's menu reorders a consumer.
// Owned by its node item, which hands it its pointer events; keeps no editing state of its own
// beyond the press under way.
class PatchNodeInteraction : public CanvasDragTarget {
public:
    PatchNodeInteraction(GraphNodeItem& node, std::shared_ptr<EditorController> editorController);

    // A container (even an empty one) or a patch with sub-patches.
    bool hasSubnodes() const;

    CanvasDragRole dragRole() const override { return CanvasDragRole::node; }
    void dragChanged(const CanvasDragValue& value) override;
    void dragEnded(const CanvasDragValue& value) override;

    // The node item's pointer events.
    void mousePressEvent(QGraphicsSceneMouseEvent* event);
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event);
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event);
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event);

    // The node's gestures by themselves.
    void click();
    // Ctrl- and Shift-click: out of the selection when in it, else into it.
    void toggleSelection();
    // Enters a container; on any other node, a double click on the name (node coordinates)
    // renames it.
    void doubleClick(std::optional<QPointF> position = std::nullopt);
    // "Delete", "Duplicate" and "Copy" for the selection, made anew for each menu. Building them
    // selects the node alone unless it is selected, so they act on it alone.
    QList<QAction*> contextMenuActions(QObject* parent);
    // "1" to the owner's execution order maximum, for a consumer with an owner; else none.
    QList<QAction*> executionOrderMenuActions(QObject* parent);
    // Makes the patch its owner's k-th consumer (counted from 1). Registers no undo; counts as
    // an unsaved edit.
    void chooseExecutionOrder(int64_t k);
    // Every port of the patch announces a change, so its views are drawn again.
    void triggerPortUpdates();

private:
    static void moveToExecutionOrder(EditorController& controller, const std::shared_ptr<TKPatch>& patch, int64_t k);
    GraphView* canvas() const;
    // Ends a drag whose patch left the macro being edited.
    void endDragOfRemovedNode();
    // Puts the selected nodes of the macro being edited where they are drawn now.
    void placeSelectedNodes();

    GraphNodeItem& m_node;
    std::shared_ptr<EditorController> m_editorController;
    bool m_dragged = false;
    bool m_doubleClicked = false;
};
