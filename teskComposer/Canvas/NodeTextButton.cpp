/*
 * Draws one elided line of text on a graphics item and, when given an action, turns left clicks
 * into calls of it. The setters store what paint() later reads and ask for a repaint. The action
 * also decides which mouse buttons the item accepts, so a label without one stays out of the way
 * of the items below. A press has to be accepted for the matching release to arrive, and that
 * release runs click().
 */
#include "NodeTextButton.h"

#include "Editor/EditorColors.h"
#include "Editor/Views/PaintDetail.h"

#include <QFontMetricsF>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

NodeTextButton::NodeTextButton(QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
}

void NodeTextButton::setText(const QString& text)
{
    // An unchanged text costs no repaint, so callers may set it on each refresh.
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void NodeTextButton::setFont(const QFont& font)
{
    m_font = font;
    update();
}

void NodeTextButton::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void NodeTextButton::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void NodeTextButton::setSize(const QSizeF& size)
{
    if (size == m_size)
        return;
    // The scene must hear of the change while boundingRect() still gives the old size, or its
    // index goes stale.
    prepareGeometryChange();
    m_size = size;
}

void NodeTextButton::setAction(std::function<void()> action)
{
    m_action = std::move(action);
    setAcceptedMouseButtons(m_action ? Qt::LeftButton : Qt::NoButton);
}

double NodeTextButton::textWidth() const
{
    return QFontMetricsF(m_font).horizontalAdvance(m_text);
}

void NodeTextButton::click()
{
    if (m_action)
        m_action();
}

QRectF NodeTextButton::boundingRect() const
{
    return QRectF(QPointF(0, 0), m_size);
}

void NodeTextButton::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF area = boundingRect();
    if (area.width() <= 0 || m_text.isEmpty() || !PaintDetail::drawsText(*painter, m_font))
        return;
    // An unset colour is invalid, and the ink is then chosen at paint time, so it follows a change
    // of appearance.
    const QColor ink = m_color.isValid() ? m_color
                     : EditorColors::currentAppearance() == EditorColors::Appearance::dark ? QColor(Qt::white)
                                                                                          : QColor(Qt::black);
    painter->setPen(ink);
    painter->setFont(m_font);
    const QString elided = QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, area.width());
    painter->drawText(area, m_alignment | Qt::AlignVCenter | Qt::TextSingleLine, elided);
}

void NodeTextButton::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (!m_action || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
}

void NodeTextButton::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    // A release outside the area cancels the click.
    if (event->button() == Qt::LeftButton && boundingRect().contains(event->pos()))
        click();
    event->accept();
}
