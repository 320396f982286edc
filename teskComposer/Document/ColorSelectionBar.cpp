/*
 * Draws the palette as one row of equal cells and turns a mouse release into a choice. Painting,
 * hit testing and the size hint share one cell geometry, so a change to the cells or the inset
 * affects all three.
 */
#include "ColorSelectionBar.h"

#include "Document/StatisticsChart.h"

#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>

namespace {
constexpr int kInset = 8;
}

ColorSelectionBar::ColorSelectionBar(int selectedIndex, std::function<void(int)> choose, QWidget* parent)
    : QWidget(parent), m_selectedIndex(selectedIndex), m_choose(std::move(choose))
{
    setFixedSize(sizeHint());
}

void ColorSelectionBar::setSelectedIndex(int index)
{
    m_selectedIndex = index;
    update();
}

QPoint ColorSelectionBar::circleCentre(int index) const
{
    // Index 2 gives x = 8 + 48 + 12 = 68 and y = 20.
    return {kInset + cellWidth * index + cellWidth / 2, kInset + cellWidth / 2};
}

QSize ColorSelectionBar::sizeHint() const
{
    const int count = static_cast<int>(StatisticsChart::palette().size());
    return {2 * kInset + cellWidth * count, 2 * kInset + cellWidth};
}

void ColorSelectionBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const auto& colors = StatisticsChart::palette();
    for (int i = 0; i < static_cast<int>(colors.size()); ++i) {
        // The doubled circle is 20 wide and still fits its cell of 24. An index outside the
        // palette enlarges none.
        const double diameter = circleDiameter * (i == m_selectedIndex ? 2.0 : 1.0);
        painter.setBrush(colors[static_cast<size_t>(i)]);
        painter.drawEllipse(QPointF(circleCentre(i)), diameter / 2, diameter / 2);
    }
}

void ColorSelectionBar::mouseReleaseEvent(QMouseEvent* event)
{
    const int count = static_cast<int>(StatisticsChart::palette().size());
    for (int i = 0; i < count; ++i) {
        const QPoint d = event->position().toPoint() - circleCentre(i);
        // Both edges count: at x = 32 cells 0 and 1 match, and the lower index wins.
        if (std::abs(d.x()) <= cellWidth / 2 && std::abs(d.y()) <= cellWidth / 2) {
            // Set before the callback, which can then already read the new index.
            setSelectedIndex(i);
            if (m_choose)
                m_choose(i);
            return;
        }
    }
}
