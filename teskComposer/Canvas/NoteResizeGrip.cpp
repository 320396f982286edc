/*
 * Draws the diagonal handle of a note and starts the note's resize when it is dragged. On a drag
 * change the grip asks the controller's state machine, and if that enters the resize state it
 * names its note as the one being resized. NotePatchView::refresh() compares that note with its
 * own to decide whether to show the pending size.
 */
#include "NoteResizeGrip.h"

#include "Editor/EditorController.h"
#include "Patches/Editor/TKPatchNote.h"

#include <QCursor>
#include <QPainter>

NoteResizeGrip::NoteResizeGrip(std::weak_ptr<TKPatchNote> note, std::weak_ptr<EditorController> controller,
                               QGraphicsItem* parent)
    : QGraphicsItem(parent)
    , m_note(std::move(note))
    , m_controller(std::move(controller))
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::SizeFDiagCursor);
}

// The shorter strokes divide the right and bottom coordinates themselves, hence the need for an
// origin at zero. For 11 x 11 the strokes run from (11, 0) to (0, 11), from (11, 3.67) to (3.67,
// 11) and from (11, 7.26) to (7.26, 11).
QPainterPath NoteResizeGrip::handlePath(const QRectF& rect)
{
    const double maxX = rect.right();
    const double maxY = rect.bottom();
    QPainterPath path;
    path.moveTo(maxX, rect.top());
    path.lineTo(rect.left(), maxY);
    path.moveTo(maxX, maxY / 3);
    path.lineTo(maxX / 3, maxY);
    path.moveTo(maxX, maxY * 0.66);
    path.lineTo(maxX * 0.66, maxY);
    return path;
}

void NoteResizeGrip::setColor(const QColor& color)
{
    QColor doubled = color;
    // Opacity 0.3 becomes 0.6, and anything from 0.5 up ends at 1. The comparison uses the doubled
    // colour, as that is what is stored.
    doubled.setAlphaF(std::min(1.0f, color.alphaF() * 2.0f));
    if (doubled == m_color)
        return;
    m_color = doubled;
    update();
}

QRectF NoteResizeGrip::boundingRect() const
{
    return QRectF(0, 0, hitSize, hitSize);
}

void NoteResizeGrip::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, 0.75, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Centres the 11-wide drawing in the 12-wide hit area, leaving 0.5 on each side.
    const double inset = (hitSize - drawingSize) / 2;
    painter->translate(inset, inset);
    painter->drawPath(handlePath(QRectF(0, 0, drawingSize, drawingSize)));
}

void NoteResizeGrip::dragChanged(const CanvasDragValue&)
{
    const std::shared_ptr<EditorController> controller = m_controller.lock();
    const std::shared_ptr<TKPatchNote> note = m_note.lock();
    // The grip owns neither of them, and a drag can outlast both.
    if (!controller || !note)
        return;
    // Later changes of the same drag leave the state and the note as they are.
    if (controller->uiStateMachine(TKUIEvent::noteResizeStarted) == TKUIState::startAdjustingNote)
        controller->setCurrentPatchResizing(note);
}

void NoteResizeGrip::dragEnded(const CanvasDragValue&)
{
    // The canvas's gesture applies the size and ends the drag.
}
