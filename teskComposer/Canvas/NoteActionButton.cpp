/*
 * Shows a gear icon that reports a click when the mouse is released over it. The shown flag gates
 * both the painting and the signal, while the geometry never depends on it.
 */
#include "NoteActionButton.h"

#include "App/EditorIcons.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>

NoteActionButton::NoteActionButton(QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
}

void NoteActionButton::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    update();
}

QRectF NoteActionButton::iconRect() const
{
    return QRectF(padding, padding, iconSize, iconSize);
}

QRectF NoteActionButton::boundingRect() const
{
    // 15 + 2 * 5 gives a 25 x 25 area, with the icon starting at (5, 5).
    return QRectF(0, 0, iconSize + 2 * padding, iconSize + 2 * padding);
}

void NoteActionButton::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!m_shown)
        return;
    const QIcon icon = EditorIcons::icon(QStringLiteral("gearshape"));
    icon.paint(painter, iconRect().toRect(), Qt::AlignCenter);
}

void NoteActionButton::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Taken so the release comes here; nothing else is done with it.
    event->accept();
}

void NoteActionButton::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    // The padding takes clicks too: a release at (2, 2) counts although the icon starts at 5.
    if (m_shown && boundingRect().contains(event->pos()))
        Q_EMIT clicked();
}
