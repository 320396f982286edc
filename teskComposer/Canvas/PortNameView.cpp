/*
 * Draws a port's name as one elided line beside its dot. The name is worked out anew at each
 * paint, so a new key or display name appears with the next repaint. The port is held weakly, and
 * once it is gone the text is empty and nothing is drawn.
 */
#include "PortNameView.h"

#include "Editor/EditorColors.h"
#include "Editor/Views/PaintDetail.h"

#include "TKPort.h"

#include <QFontMetricsF>
#include <QPainter>

PortNameView::PortNameView(std::shared_ptr<TKPort> port, bool showPortNames, double textWidth, QGraphicsItem* parent)
    : QGraphicsItem(parent)
    , m_port(std::move(port))
    , m_showPortNames(showPortNames)
    , m_textWidth(textWidth)
{
    // Accepting no buttons lets presses on the name through to the items beneath.
    setAcceptedMouseButtons(Qt::NoButton);
}

QString PortNameView::text(const TKPort& port)
{
    if (const TKPortPtr published = port.publishedAsPort())
        return published->key();
    return port.displayName().isEmpty() ? port.key() : port.displayName();
}

QString PortNameView::text() const
{
    const std::shared_ptr<TKPort> port = m_port.lock();
    return m_showPortNames && port ? text(*port) : QString();
}

QRectF PortNameView::boundingRect() const
{
    // The width depends on the setting alone, not on the name, so a renamed port needs no geometry
    // change.
    return QRectF(0, 0, m_showPortNames ? m_textWidth : 0, height);
}

void PortNameView::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QString name = text();
    const std::shared_ptr<TKPort> port = m_port.lock();
    if (name.isEmpty() || !port || !PaintDetail::drawsText(*painter, painter->font()))
        return;
    const bool input = port->direction() == TKPortDirection::input;
    const QRectF rect = boundingRect();
    // Names come from files: drawn as their characters, never as markup.
    const QString& elided = m_elided.elided(name, rect.width(), painter->font());
    // Asked at each paint, so the pen follows a change of appearance.
    const bool dark = EditorColors::currentAppearance() == EditorColors::Appearance::dark;
    painter->setPen(dark ? Qt::white : Qt::black);
    painter->drawText(rect, (input ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter | Qt::TextSingleLine, elided);
}
