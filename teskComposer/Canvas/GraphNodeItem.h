#pragma once

#include "Canvas/CanvasDragDispatcher.h"
#include "Definitions/PatchDefinition.h"
#include "Editor/EditorColors.h"
#include "PatchNodeGeometry.h"

#include <QGraphicsItem>
#include <QSizeF>

#include <memory>
#include <optional>

class EditableLabel;
class EditorController;
class PatchNodeInteraction;
class NodeActionButton;
class NodeTextButton;
class QGraphicsProxyWidget;
class TKPatch;

// One sub-patch on the canvas: a rounded background in the patch's colour (by processed state in
// debug mode), centred on the patch's position (moved up by the minimized height while collapsed,
// and by the controller's drag offsets while a drag moves it), with the selection border inside
// its edge. Its parts are child items laid out by PatchNodeGeometry: the title row (execution-order
// badge, disclosure button, name label, action button with the inspector popover), the body view
// while expanded and the "…" indicator while collapsed; a splitter is one row. A note is a card of
// its own size and colour. Every layout records the node's frame in the controller's nodeFrames.
// The canvas calls refresh() when the patch or the controller changed. Main thread.
class GraphNodeItem : public QGraphicsItem, public CanvasDragTarget {
public:
    static constexpr double selectionBorderWidth = 2;

    // Without a controller the node is drawn unselected, outside debug mode, records nothing and
    // takes no pointer gestures (PatchNodeInteraction).
    explicit GraphNodeItem(std::weak_ptr<TKPatch> patch, std::shared_ptr<EditorController> controller = {});
    ~GraphNodeItem() override;

    // The node's size as PatchNodeGeometry lays it out for the patch's form. A note is its own
    // size.
    static QSizeF nodeSize(const TKPatch& patch);

    // The background's colour: in debug mode by the last frame's processed state, notes too;
    // else none for a note (it draws its own colour) and the execution mode's colour otherwise.
    static std::optional<EditorColors::Name> backgroundColorName(const TKPatch& patch, bool debugMode);
    // "#" and the execution order counted from 1, for a consumer with an owner; else empty.
    static QString badgeText(const TKPatch& patch);

    std::shared_ptr<TKPatch> patch() const { return m_patch.lock(); }
    const PatchNodeGeometry::Layout& layout() const { return m_layout; }
    QString title() const { return m_title; }
    // Reads the patch and the controller again: form, size, position, title, colour, selection.
    virtual void refresh();

    // The form the node shows (a splitter and a note are always expanded).
    bool isExpanded() const { return m_expanded; }
    // Disclosure button: switches the form, the node's first, then the patch's; the recorded
    // frames of unconnected inputs are dropped (their rows report again) and the controller
    // announces a change on the next turn.
    void toggleExpanded();
    // Collapse indicator: expands the node.
    void expand();

    // Whether the node draws the selection border.
    bool showsSelection() const { return m_selected; }
    // How far a drag moves the node before anything is committed.
    QSizeF offsetWhileDragging() const;
    // The border's corner radius: 0 for containers and notes.
    double selectionCornerRadius() const { return m_selectionRadius; }
    QColor backgroundColor() const { return m_fill; }

    // The parts; none for a note. The badge, the disclosure button and the indicator are none
    // for a splitter, the action button without an inspector, the body without a body view.
    EditableLabel* nameLabel() const { return m_label; }
    NodeTextButton* badge() const { return m_badge; }
    NodeTextButton* disclosureButton() const { return m_disclosure; }
    NodeTextButton* collapseIndicator() const { return m_indicator; }
    NodeActionButton* actionButton() const { return m_actionButton; }
    QGraphicsProxyWidget* bodyProxy() const { return m_body; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    PatchNodeInteraction* interaction() const { return m_interaction.get(); }
    CanvasDragRole dragRole() const override { return CanvasDragRole::node; }
    void dragChanged(const CanvasDragValue& value) override;
    void dragEnded(const CanvasDragValue& value) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;

private:
    void makeParts(const TKPatch& patch);
    // Lays the node's parts out for the patch's form and places the node.
    void layoutParts(const TKPatch& patch, const QPointF& centre);
    void setExpanded(bool expanded);

    std::weak_ptr<TKPatch> m_patch;
    std::shared_ptr<EditorController> m_controller;
    std::unique_ptr<PatchNodeInteraction> m_interaction;
    PatchViewFactory m_inspectorView;
    PatchViewFactory m_bodyView;
    QSizeF m_size;
    QString m_title;
    PatchNodeGeometry::Layout m_layout;
    QColor m_fill;
    double m_cornerRadius = 0;
    double m_selectionRadius = 0;
    bool m_expanded = true;
    bool m_selected = false;
    bool m_isNote = false;
    bool m_isSplitter = false;
    EditableLabel* m_label = nullptr;
    NodeTextButton* m_badge = nullptr;
    NodeTextButton* m_disclosure = nullptr;
    NodeTextButton* m_indicator = nullptr;
    NodeActionButton* m_actionButton = nullptr;
    QGraphicsProxyWidget* m_body = nullptr;
};
