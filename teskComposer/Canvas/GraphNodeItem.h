#pragma once

#include "Canvas/CanvasDragDispatcher.h"
#include "Editor/EditorColors.h"
#include "PatchNodeGeometry.h"

#include <QGraphicsItem>
#include <QSizeF>

#include <memory>
#include <optional>

class EditorController;
class PatchNodeInteraction;
class TKPatch;

// One sub-patch on the canvas: a rounded frame in the patch's colour with its title, centred on
// the patch's position (moved up by the minimized height while collapsed). A note is a card of its own size and colour.
class GraphNodeItem : public QGraphicsItem, public CanvasDragTarget {
public:
    // With an editor controller the node takes the pointer (PatchNodeInteraction).
    explicit GraphNodeItem(std::weak_ptr<TKPatch> patch, std::shared_ptr<EditorController> editorController = {});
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
    // Reads the patch again: size, position (the origin when it is not finite), title, colour.
    void refresh();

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

private:
    std::unique_ptr<PatchNodeInteraction> m_interaction;
    std::weak_ptr<TKPatch> m_patch;
    QSizeF m_size;
    QString m_title;
    QString m_badge;
    PatchNodeGeometry::Layout m_layout;
    QColor m_fill;
    double m_cornerRadius = 0;
    bool m_showsTitle = true;
};
