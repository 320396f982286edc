#pragma once

#include "Canvas/CanvasDragDispatcher.h"

#include <QColor>
#include <QGraphicsItem>
#include <QPainterPath>

#include <memory>

class EditorController;
class TKPatchNote;

// The resize grip in a note's bottom-right corner: a 12 x 12 hit area drawing three diagonal
// strokes. Its drag starts a resize through the interaction state machine; the canvas's own
// gesture computes and applies the new size.
class NoteResizeGrip : public QGraphicsItem, public CanvasDragTarget {
public:
    static constexpr double hitSize = 12;
    static constexpr double drawingSize = 11;
    // Room left between the grip and the note's right and bottom edges.
    static constexpr double padding = 1.5;

    NoteResizeGrip(std::weak_ptr<TKPatchNote> note, std::weak_ptr<EditorController> controller,
                   QGraphicsItem* parent = nullptr);

    // The three strokes in a rectangle with its origin at zero: the long diagonal and two shorter
    // ones, at a third and at 0.66 of the size.
    static QPainterPath handlePath(const QRectF& rect);

    // The strokes' colour: the note's, twice as opaque.
    void setColor(const QColor& color);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    CanvasDragRole dragRole() const override { return CanvasDragRole::noteGrip; }
    void dragChanged(const CanvasDragValue& value) override;
    void dragEnded(const CanvasDragValue& value) override;

private:
    std::weak_ptr<TKPatchNote> m_note;
    std::weak_ptr<EditorController> m_controller;
    QColor m_color;
};
