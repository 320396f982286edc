/*
 * Paints and measures a flat tab button by itself instead of through the widget style. A group
 * works in two passes: the owner reads titleWidth() from its buttons, then gives the largest to
 * each with setGroupWidth(). effectiveWidth() then decides the size hint, the clickable area and
 * the painted bounds, so the three agree. Selection is set from outside and changes only the
 * painting.
 */
#include "MacToolbarRectButton.h"

#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>

#include <algorithm>
#include <cmath>

MacToolbarRectButton::MacToolbarRectButton(const QString& icon, const QString& title, QSizeF size, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_title(title), m_size(size)
{
    // Gives the base class the title as well, so text() can be used to find the button.
    setText(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void MacToolbarRectButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void MacToolbarRectButton::setGroupWidth(double width)
{
    m_groupWidth = width;
    updateGeometry();
    update();
}

QFont MacToolbarRectButton::titleFont(QFont base)
{
    base.setPixelSize(10);
    return base;
}

double MacToolbarRectButton::titleWidth() const
{
    return m_title.isEmpty() ? 0.0 : QFontMetricsF(titleFont(font())).horizontalAdvance(m_title);
}

double MacToolbarRectButton::effectiveWidth() const
{
    // With a nominal width of 100, a widest title of 94 gives 104, while one of 80 leaves 100.
    return std::max(m_size.width(), m_groupWidth + 10.0);
}

QSize MacToolbarRectButton::sizeHint() const
{
    return {static_cast<int>(std::ceil(effectiveWidth())), static_cast<int>(std::ceil(m_size.height()))};
}

bool MacToolbarRectButton::hitButton(const QPoint& p) const
{
    return p.x() >= 0 && p.x() <= effectiveWidth() && p.y() >= 0 && p.y() <= m_size.height();
}

bool MacToolbarRectButton::isDark() const
{
    return palette().color(QPalette::Window).lightness() < 128;
}

double MacToolbarRectButton::fillOpacity() const
{
    // Selected and held gives 1.0 * 0.1 = 0.1, selected or merely held 0.85 * 0.1 = 0.085, and
    // selected but disabled 0.85 * 0.033, about 0.028.
    const double a = m_selected && isPressed() ? 1.0 : 0.85;
    const double b = isEnabled() ? 0.1 : 0.033;
    return a * b;
}

void MacToolbarRectButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : 0.33);
    const bool dark = isDark();
    const QRectF bounds(0, 0, effectiveWidth(), m_size.height());
    // Despite the name, this is white on a dark window and black on a light one.
    const QColor white(dark ? 255 : 0, dark ? 255 : 0, dark ? 255 : 0);
    if (m_selected) {
        QColor fill = white;
        fill.setAlphaF(static_cast<float>(fillOpacity()));
        // Leaves a pixel at each side for the edge lines, so that the two translucent colours do
        // not add up there.
        painter.fillRect(bounds.adjusted(1, 0, -1, 0), fill);
        QColor line = white;
        line.setAlphaF(0.3F);
        painter.fillRect(QRectF(bounds.left(), 0, 1, bounds.height()), line);
        painter.fillRect(QRectF(bounds.right() - 1, 0, 1, bounds.height()), line);
    } else if (isPressed()) {
        QColor fill = white;
        fill.setAlphaF(static_cast<float>(fillOpacity()));
        painter.fillRect(bounds, fill);
    }

    const QFont font = titleFont(this->font());
    const QFontMetricsF metrics(font);
    const double iconSize = m_icon.isEmpty() ? 0.0 : 24.0;
    const double contentHeight = (m_icon.isEmpty() ? 0.0 : iconSize + 2.0) + (m_title.isEmpty() ? 0.0 : metrics.height());
    // For a height of 52 and a title 12 high, the content is 24 + 2 + 12 = 38 and starts at 7; the
    // icon then goes to 8 and the title to 33.
    double y = (bounds.height() - contentHeight) / 2;
    if (!m_icon.isEmpty()) {
        y += 1.0;
        const QIcon icon = QIcon::fromTheme(m_icon);
        const QRectF iconRect(bounds.center().x() - iconSize / 2, y, iconSize, iconSize);
        icon.paint(&painter, iconRect.toRect(), Qt::AlignCenter, isPressed() ? QIcon::Active : QIcon::Normal);
        y += iconSize + 1.0;
    }
    if (!m_title.isEmpty()) {
        painter.setFont(font);
        const int grey = dark ? 178 : 26;
        painter.setPen(QColor(grey, grey, grey));
        painter.drawText(QRectF(0, y, bounds.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(m_title, Qt::ElideRight, bounds.width()));
    }
}
